/*
 * Checks the combined library list and the rule that decides whether an owned title counts as
 * installed. The library test fills accounts, games, installations and owned titles, then flattens
 * each returned card into a small comparable value, so that content and order are compared in one
 * step. Installation folders have to exist on the test machine, because a database row alone does
 * not make a game installed. The second test calls installedForStore directly with a table of
 * cases.
 */
#include "internal/match/normalize.h"
#include "internal/stores/service_fixture.h"

namespace velmorant::stores {
namespace {

class AggregatedTest : public StoreServiceTest {
 protected:
  // The link to a game is set by a second call, once the title is stored; with an empty gameID the
  // title stays unlinked and lands in a group card.
  void own(const std::string& acct, const std::string& store, const std::string& appID,
           const std::string& title, int64_t steamAppID = 0, const std::string& gameID = "",
           const std::string& icon = "", int64_t playtime = 0) {
    domain::OwnedTitle t{.ID = OwnedTitleID(acct, appID),
                         .AccountID = acct,
                         .Store = store,
                         .StoreAppID = appID,
                         .Title = title,
                         .SteamAppID = steamAppID,
                         .PlaytimeMin = playtime,
                         .IconURL = icon};
    ASSERT_TRUE(db->UpsertOwnedTitle(t));
    if (!gameID.empty()) {
      ASSERT_TRUE(db->SetOwnedGameID(t.ID, gameID));
    }
  }
};

// One card as the test reads it: the game's id, name, installed flag, image
// and "<store>/<account name>/<store app id>/<installed>" per fact.
struct cardView {
  std::string id, name;
  bool anyInstalled;
  std::string image;
  std::vector<std::string> facts;
  // Tells an empty installation list from none: a game's card has one, a group's card does not.
  bool hasInstallations;
  bool operator==(const cardView&) const = default;
};

// Lets a failed comparison print readable cards.
std::ostream& operator<<(std::ostream& os, const cardView& c) {
  os << c.id << " " << c.name << " " << c.anyInstalled << " " << c.image << " [";
  for (const auto& f : c.facts) os << f << " ";
  return os << "] " << c.hasInstallations;
}

TEST_F(AggregatedTest, OwnedAndInstalledAcrossStores) {
  const std::string st = account("steam", "76561198000000001", "Sam");
  const std::string gg = account("gog", "48", "Gus");
  const std::string ea = account("ea", "p1", "Eve");
  const std::string ep = account("epic", "e1", "Eli");

  const std::string alpha = game("Alpha", 10, "C:\\Games\\Alpha", "steam", "10");
  const std::string beta = game("beta", 0, "C:\\Games\\Beta", "ea");
  const std::string gamma = game("Gamma");
  install(gamma, "C:\\Games\\Gamma", "gog");
  // The row stays, so Gamma still gets a card, but with AnyInstalled false.
  ASSERT_TRUE(fs::RemoveAll("C:\\Games\\Gamma"));  // its folder is gone
  game("Delta");                                   // neither installed nor owned
  const std::string eps = game("Epsilon");
  // The app name differs from the title's id cat123 below, and the Epic rule must still report it
  // as installed.
  const std::string zeta = game("Zeta", 0, "C:\\Games\\Zeta", "epic", "ZetaApp");
  const std::string eta = game("Eta", 0, "C:\\Games\\Eta", "gog", "g-eta");

  own(st, "steam", "10", "Alpha", 10, alpha, "", 90);
  own(gg, "gog", "g1", "Alpha", 0, alpha, "https://img/alpha.png");
  own(ea, "ea", "e1", "beta", 0, beta);
  own(gg, "gog", "g2", "Epsilon", 0, eps, "https://img/eps.png");
  own(ep, "epic", "cat123", "Zeta", 0, zeta);
  // The game is installed, yet this title is not: AnyInstalled becomes true while the fact says
  // "no".
  own(gg, "gog", "g-other", "Eta", 0, eta);  // another GOG id than the installation's
  own(st, "steam", "500", "Omega", 500);
  // Steam app 500 joins this title to Omega despite its name; the group keeps the first title's
  // name and takes the image from here, as the first has none.
  own(gg, "gog", "g3", "omega!", 500, "", "https://img/omega.png");
  own(gg, "gog", "g4", "Alpha Centauri");
  own(ep, "epic", "cat9", "alpha centauri", 0, "", "https://img/ac.png");
  own(ep, "epic", "cat10", "omega");  // a name group apart from Steam app 500

  auto cards = svc->GetAggregatedLibrary();
  ASSERT_TRUE(cards) << cards.error().message();
  std::vector<cardView> got;
  for (const auto& c : *cards) {
    cardView v{c.Game.ID, c.Game.Name, c.AnyInstalled, c.ImageURL, {}, c.Installations.has_value()};
    // value() throws on a card without ownership, so this also checks that each card carries the
    // list.
    for (const auto& f : c.Ownership.value())
      v.facts.push_back(f.Store + "/" + f.AccountName + "/" + f.StoreAppID + "/" +
                        (f.Installed ? "yes" : "no"));
    got.push_back(v);
  }
  const std::string acKey = "owned:name:" + match::NormalizedNameKey("Alpha Centauri");
  // Four installed cards, then five others, both in byte order of the name: "beta" follows "Zeta",
  // and "omega" follows "Omega". Delta must not appear.
  const std::vector<cardView> want = {
      {alpha, "Alpha", true, "https://img/alpha.png", {"steam/Sam/10/yes", "gog/Gus/g1/no"}, true},
      {eta, "Eta", true, "", {"gog/Gus/g-other/no"}, true},
      {zeta, "Zeta", true, "", {"epic/Eli/cat123/yes"}, true},
      {beta, "beta", true, "", {"ea/Eve/e1/yes"}, true},
      {acKey,
       "Alpha Centauri",
       false,
       "https://img/ac.png",
       {"gog/Gus/g4/no", "epic/Eli/cat9/no"},
       false},
      {eps, "Epsilon", false, "https://img/eps.png", {"gog/Gus/g2/no"}, true},
      {gamma, "Gamma", false, "", {}, true},
      {"owned:steam:500",
       "Omega",
       false,
       "https://img/omega.png",
       {"steam/Sam/500/no", "gog/Gus/g3/no"},
       false},
      {"owned:name:" + match::NormalizedNameKey("omega"),
       "omega",
       false,
       "",
       {"epic/Eli/cat10/no"},
       false},
  };
  EXPECT_EQ(got, want);

  // The facts' remaining fields and the group card's Steam app id.
  EXPECT_EQ((*cards)[0].Ownership->at(0).PlaytimeMin, 90);
  EXPECT_EQ((*cards)[0].Ownership->at(0).AccountID, st);
  EXPECT_TRUE((*cards)[0].Ownership->at(0).Owned);
  // Index 7 is the card owned:steam:500 in the list above.
  EXPECT_EQ((*cards)[7].Game.SteamAppID, 500);
}

// Only C:\G\on exists, so a row with C:\G\off stands for a removed folder. The rows cover equal,
// different and empty ids, another store, the Epic exception, a match in the second installation
// and no installation at all.
TEST(InstalledForStoreTest, Table) {
  testing::TestMachine m;
  m.Dir("C:\\G\\on");
  auto inst = [](std::string source, std::string appID, std::string root) {
    return domain::Installation{.Source = source, .SourceAppID = appID, .RootPath = root};
  };
  const domain::PathExistsFn exists = [](const std::string& p) { return fs::Exists(p); };
  struct {
    std::vector<domain::Installation> insts;
    std::string store, appID;
    bool want;
  } cases[] = {
      {{inst("steam", "10", "C:\\G\\on")}, "steam", "10", true},
      {{inst("steam", "10", "C:\\G\\on")}, "steam", "11", false},
      {{inst("steam", "10", "C:\\G\\off")}, "steam", "10", false},
      {{inst("steam", "", "C:\\G\\on")}, "steam", "11", true},
      {{inst("steam", "10", "C:\\G\\on")}, "steam", "", true},
      {{inst("gog", "10", "C:\\G\\on")}, "steam", "10", false},
      {{inst("ea", "", "C:\\G\\on")}, "ea", "e1", true},
      {{inst("epic", "AppName", "C:\\G\\on")}, "epic", "catalogItem", true},
      {{inst("steam", "11", "C:\\G\\on"), inst("steam", "10", "C:\\G\\on")}, "steam", "10", true},
      {{}, "steam", "10", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installedForStore(c.insts, c.store, c.appID, exists), c.want)
        << c.store << " " << c.appID;
}

}  // namespace
}  // namespace velmorant::stores

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "internal/logging/log.h"
#include "internal/match/deepscan.h"
#include "internal/match/emulator.h"
#include "internal/match/glob.h"
#include "internal/match/match_fixture.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/util/context.h"

namespace velmorant::match {
namespace {

// A loopback stand-in for the store's app-details endpoint: a fixed status
// and body per app id; "hold" makes the answer wait until Release.
class AppDetailsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool hold = false;
  };
  explicit AppDetailsServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    srv_.Get("/api/appdetails", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = answers_.find(req.get_param_value("appids"));
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      if (it->second.hold) {
        entered_.set_value();
        released_.wait();
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { srv_.listen_after_bind(); });
  }
  ~AppDetailsServer() {
    Release();
    srv_.stop();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void WaitEntered() { entered_.get_future().wait(); }
  void Release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

 private:
  std::map<std::string, Answer> answers_;
  httplib::Server srv_;
  int port_ = 0;
  std::promise<void> entered_, release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
  std::jthread thread_;
};

std::string appBody(const std::string& id, bool success, const std::string& name) {
  return nlohmann::json{{id, {{"success", success}, {"data", {{"name", name}}}}}}.dump();
}

TEST(SteamNameTest, Answers) {
  AppDetailsServer srv({
      {"10", {200, appBody("10", true, "Ghost Runner")}},
      {"11", {200, appBody("11", false, "Hidden")}},
      {"12", {500, appBody("12", true, "Broken")}},
      {"13", {200, "{not json"}},
      {"14", {200, R"({"14":{"success":false},"15":{"success":true,"data":{"name":"Second"}}})"}},
  });
  auto svc = std::make_unique<Service>(nullptr, "", platform::Current);
  svc->SetSteamStoreBase(srv.Base());
  struct {
    int64_t id;
    const char* want;
  } cases[] = {{10, "Ghost Runner"}, {11, ""}, {12, ""}, {13, ""}, {14, "Second"}, {99, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(svc->resolveSteamName(Context::Background(), c.id), c.want) << c.id;

  svc->SetSteamStoreBase("http://127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(svc->resolveSteamName(Context::Background(), 10), "");
}

TEST(SteamNameTest, CancelEndsAWaitingRequest) {
  AppDetailsServer srv({{"20", {200, appBody("20", true, "Late"), /*hold=*/true}}});
  auto svc = std::make_unique<Service>(nullptr, "", platform::Current);
  svc->SetSteamStoreBase(srv.Base());
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto result =
      std::async(std::launch::async, [&, c = ctx] { return svc->resolveSteamName(c, 20); });
  srv.WaitEntered();
  cancel->request_stop();
  EXPECT_EQ(result.get(), "");
}

class RankingTest : public MatchTest {};

TEST_F(RankingTest, BestManifestEntry) {
  m.File(R"(D:\rank\returns\save.dat)", "x");
  struct {
    const char* name;
    const char* manifest;
    const char* game;
    int64_t steamID;
    const char* want;  // "" for no entry
  } cases[] = {
      {"a Steam hit wins whatever the name",
       "Real Name:\n  steam: {id: 10}\nWhatever:\n  files: {D:/rank/returns: {}}\n", "Whatever", 10,
       "Real Name"},
      {"exact name (3) beats token key (2) and subset (1)",
       "Star Hopper Returns: {}\nStar-Hopper: {}\nStar Hopper: {}\n", "Star Hopper", 0,
       "Star Hopper"},
      {"token key (2) beats subset (1)", "Star Hopper Returns: {}\nStar-Hopper: {}\n",
       "Hopper Star", 0, "Star-Hopper"},
      {"existing paths beat the name grade among the game's own titles",
       "Star Hopper: {}\nHopper Star:\n  files: {D:/rank/returns: {}}\n", "Star Hopper", 0,
       "Hopper Star"},
      {"a sibling with existing paths does not beat the game's own title",
       "Star Hopper: {}\nStar Hopper Returns:\n  files: {D:/rank/returns: {}}\n", "Star Hopper", 0,
       "Star Hopper"},
      {"the smaller token difference wins", "Moon Base Alpha Zeta: {}\nMoon Base: {}\n", "Moon", 0,
       "Moon Base"},
      {"two missing tokens reject", "Foo: {}\n", "Foo Bar Baz", 0, ""},
      {"one missing token is accepted", "Foo Bar: {}\n", "Foo Bar Baz", 0, "Foo Bar"},
      {"a one-word title leaving out a word rejects", "Valley: {}\n", "Valley of the Dead", 0, ""},
      {"an alias best title gives its target",
       "Old Name:\n  alias: New Name\nNew Name:\n  files: {D:/x: {}}\n", "Old Name", 0, "New Name"},
      {"no candidate", "Moon Base: {}\n", "Zeta", 0, ""},
  };
  for (const auto& c : cases) {
    auto s =
        std::make_unique<Service>(nullptr, std::string("---\n") + c.manifest, platform::Current);
    domain::Game g{.Name = c.game, .SteamAppID = c.steamID};
    const TitleInfo* best = s->bestManifestEntry(g, DefaultVars(*platform::Current(), g.Name, ""));
    EXPECT_EQ(best ? best->title : "", c.want) << c.name;
  }
}

// A game named after its folder takes a longer title that holds its name
// only on evidence that the title is the game: the entry's install folder,
// its Steam id, or a file rule that finds something.
TEST_F(RankingTest, AFolderNamePartOfALongerTitleNeedsEvidence) {
  m.File(R"(D:\rank\runner\save.dat)", "x");
  struct {
    const char* name;
    const char* manifest;
    int64_t steamID;
    const char* want;  // "" for no entry
  } cases[] = {
      {"one word of the title", "Dungeon Runner:\n  files: {<base>/saves: {}}\n", 0, ""},
      {"its install folder", "Dungeon Runner:\n  installDir: {Runner: {}}\n", 0, "Dungeon Runner"},
      {"its Steam id", "Dungeon Runner:\n  steam: {id: 438330}\n", 438330, "Dungeon Runner"},
      {"a file rule that finds saves", "Dungeon Runner:\n  files: {D:/rank/runner: {}}\n", 0,
       "Dungeon Runner"},
      {"the title of its own name", "Runner: {}\nDungeon Runner: {}\n", 0, "Runner"},
  };
  for (const auto& c : cases) {
    auto s =
        std::make_unique<Service>(nullptr, std::string("---\n") + c.manifest, platform::Current);
    domain::Game g{.Name = "Runner", .SteamAppID = c.steamID};
    const TitleInfo* best =
        s->bestManifestEntry(g, DefaultVars(*platform::Current(), g.Name, R"(C:\Games\Runner)"));
    EXPECT_EQ(best ? best->title : "", c.want) << c.name;
  }
}

// Sequels, prequels and longer titles around a game's own: the title of the
// game's own name wins even when a sibling's saves are on the machine, the
// paths decide between titles of the same words, a tie among longer titles
// takes none, and a longer title whose Steam id another game's Steam
// installation holds is not taken.
TEST_F(RankingTest, OwnTitlesTiesAndSteamIdsOfOtherInstalledGames) {
  m.File(std::string(kRoaming) + R"(\Relic\Company of Heroes\save.dat)", "coh");
  m.File(std::string(kRoaming) + R"(\Spirits Abyss\slot.sav)", "abyss");
  m.File(std::string(kRoaming) + R"(\Gauntlet 2014\save.dat)", "g");
  Open(R"(---
Company of Heroes:
  files:
    <winAppData>/Relic/Company of Heroes: {}
  steam: {id: 4560}
Company of Heroes 3:
  files:
    <winAppData>/Relic/Company of Heroes 3: {}
Spirits: {}
Spirits Abyss:
  files:
    <winAppData>/Spirits Abyss: {}
Gauntlet: {}
Gauntlet (2014):
  files:
    <winAppData>/Gauntlet 2014: {}
Introvert Quest: {}
Introvert Saga: {}
"Spirit City: Lofi Sessions": {}
Valley:
  steam: {id: 378610}
)");
  domain::Game valley = AddGame("Valley", 378610);
  domain::Installation steamValley =
      AddInstall(valley, R"(C:\Program Files (x86)\Steam\steamapps\common\Valley)");
  steamValley.Source = "steam";
  steamValley.SourceAppID = "378610";
  ASSERT_TRUE(db->UpsertInstallation(steamValley));
  const SteamInstalls installed = svc->steamInstalls();
  ASSERT_EQ(installed.count(378610), 1u);

  struct {
    const char* game;
    const char* want;  // "" for no entry
  } cases[] = {
      {"Company of Heroes 3", "Company of Heroes 3"},
      {"Spirits", "Spirits"},
      {"Gauntlet", "Gauntlet (2014)"},
      {"Introvert", ""},
      {"Spirit City", "Spirit City: Lofi Sessions"},
      {"Valley of the Dead", ""},
  };
  for (const auto& c : cases) {
    domain::Game g{.ID = "game_probe", .Name = c.game};
    const TitleInfo* best =
        svc->bestManifestEntry(g, DefaultVars(*platform::Current(), g.Name, ""), installed);
    EXPECT_EQ(best ? best->title : "", c.want) << c.game;
  }
  // The Steam game itself still takes its own title.
  const TitleInfo* own =
      svc->bestManifestEntry(valley, DefaultVars(*platform::Current(), valley.Name, ""), installed);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->title, "Valley");
}

// Games as a library scan leaves them: one game per title, one installation
// per scanned copy.
void addScanned(sqlite::Store& db, const std::vector<launchers::ScanItem>& items) {
  for (const auto& it : items) {
    domain::Game g{.ID = util::GameID(util::Slug(it.Name), it.Source),
                   .Name = it.Name,
                   .Slug = util::Slug(it.Name),
                   .SteamAppID = it.SteamAppID};
    ASSERT_TRUE(db.UpsertGame(g));
    domain::Installation inst{.ID = it.InstallID,
                              .GameID = g.ID,
                              .Source = it.Source,
                              .SourceAppID = it.SourceAppID,
                              .RootPath = it.RootPath,
                              .ExePath = it.ExePath,
                              .LaunchURI = it.LaunchURI};
    ASSERT_TRUE(db.UpsertInstallation(inst));
  }
}

constexpr const char* kLibraryManifest = R"(---
Amber Lantern Odyssey:
  files:
    <base>/Saves: {}
    <winLocalAppData>/Quillfeather/Amber Lantern/config.ini: {}
  steam: {id: 3100010}
Brassworks Rally:
  files:
    <winAppData>/Cogspring/Brassworks/profiles: {}
Harbor of Whispers:
  files:
    <home>/AppData/LocalLow/Saltmarsh/Harbor of Whispers: {}
Celeste:
  files:
    <winAppData>/Celeste: {}
Studio Title:
  files:
    <winDocuments>/Elsewhere/Studio Title: {}
Glimmer Caves:
  files:
    <winLocalAppData>/Glimmer Caves/save.dat: {}
Lone Ember:
  files:
    <winAppData>/Elsewhere/Lone Ember: {}
)";

class MatchAllTest : public MatchTest {
 protected:
  // Stores what a scan of the machine's Steam libraries finds, as the
  // library scan's launcher pass does.
  void AddSteamScan() {
    launchers::SteamScanner steam;
    addScanned(*db, *steam.Scan(Context::Background(), *platform::Current()));
  }
};

// A library holding a game and its sequel, a prequel's saves and a Steam game
// whose one-word title lies inside another game's name: every install stays
// a game of its own under its own title.
TEST_F(MatchAllTest, SequelsAndSiblingTitlesStayGamesOfTheirOwn) {
  m.File(std::string(kRoaming) + R"(\Relic\Company of Heroes\save.dat)", "coh");
  Open(R"(---
Company of Heroes:
  files:
    <winAppData>/Relic/Company of Heroes: {}
  steam: {id: 4560}
Company of Heroes 3:
  files:
    <winAppData>/Relic/Company of Heroes 3: {}
  steam: {id: 1677280}
Valley:
  files:
    <winAppData>/Valley: {}
  steam: {id: 378610}
)");
  domain::Game coh = AddGame("Company of Heroes", 4560);
  domain::Installation cohInst = AddInstall(coh, R"(C:\Steam\steamapps\common\Company of Heroes)");
  cohInst.SourceAppID = "4560";
  ASSERT_TRUE(db->UpsertInstallation(cohInst));
  domain::Game coh3 = AddGame("Company of Heroes 3");
  AddInstall(coh3, R"(D:\GOG\Company of Heroes 3)", "gog");
  domain::Game valley = AddGame("Valley", 378610);
  domain::Installation valleyInst = AddInstall(valley, R"(C:\Steam\steamapps\common\Valley)");
  valleyInst.SourceAppID = "378610";
  ASSERT_TRUE(db->UpsertInstallation(valleyInst));
  domain::Game dead = AddGame("Valley of the Dead");
  AddInstall(dead, R"(E:\Games\Valley of the Dead)", "drive");

  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
    const auto games = Games();
    std::vector<std::string> names;
    for (const auto& g : games) names.push_back(g.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Company of Heroes", "Company of Heroes 3", "Valley",
                                               "Valley of the Dead"}))
        << "pass " << pass;
    EXPECT_EQ(Game(coh3.ID).SteamAppID, 1677280) << "pass " << pass;
    EXPECT_EQ(Game(dead.ID).SteamAppID, 0) << "pass " << pass;
    EXPECT_EQ(Saves(coh.ID).size(), 1u) << "pass " << pass;
    EXPECT_TRUE(Saves(coh3.ID).empty()) << "pass " << pass;
  }
}

TEST_F(MatchAllTest, WholeLibrary) {
  const std::string lib = R"(D:\SteamLibrary)";
  const std::string amberRoot = lib + R"(\steamapps\common\Amber Lantern)";
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", lib});
  testing::SteamGame(m, lib, "3100010", "Amber Lantern", "Amber Lantern", {{"amber.exe", 1 << 20}});
  testing::GogGame(
      m,
      {.id = "1207", .name = "Brassworks Rally", .path = R"(D:\GOG\Brassworks)", .exe = "bw.exe"},
      {{"bw.exe", 1 << 20}, {R"(Engine\SaveGames\s1.sav)", 10}});
  const std::string roaming = kRoaming, local = kLocal;
  const std::string goldberg = roaming + R"(\Goldberg SteamEmu Saves)";
  m.File(amberRoot + R"(\Saves\slot1.sav)", "save")
      .File(local + R"(\Quillfeather\Amber Lantern\config.ini)", "cfg")
      .File(roaming + R"(\Cogspring\Brassworks\profiles\p1.dat)", "p1")
      .File(std::string(kLocalLow) + R"(\Saltmarsh\Harbor of Whispers\h.sav)", "h")
      .File(goldberg + R"(\3100099\remote\s.dat)", "g1")
      .Dir(goldberg + R"(\480)")
      .File(goldberg + R"(\3100077\s.dat)", "g3")
      .File(std::string(kSavedGames) + R"(\Celeste\save0.dat)", "c")
      .File(std::string(kDocuments) + R"(\My Games\Studio\Studio Title\s.sav)", "st")
      .File(local + R"(\Glimmer Caves\save.dat)", "gc")
      .File(local + R"(\Lone Ember\x.dat)", "le")
      .File(local + R"(\Microsoft\Celeste\x.dat)", "ms");
  AppDetailsServer srv({
      {"3100099", {200, appBody("3100099", true, "Ghost Runner")}},
      {"480", {200, appBody("480", false, "")}},
      {"3100077", {200, appBody("3100077", true, "Brassworks Rally")}},
  });
  Open(kLibraryManifest);
  svc->SetSteamStoreBase(srv.Base());

  launchers::SteamScanner steam;
  launchers::GOGScanner gog;
  addScanned(*db, *steam.Scan(Context::Background(), *platform::Current()));
  addScanned(*db, *gog.Scan(Context::Background(), *platform::Current()));
  domain::Game pinned = AddGame("Pinned Thing");
  ASSERT_TRUE(db->SetManifestOverride(pinned.ID, "Harbor of Whispers"));

  logging::Capture logs;
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));

  const auto byName = SavesByName();
  const std::map<std::string, std::vector<std::string>> want = {
      {"Amber Lantern Odyssey",
       {local + R"(\Quillfeather\Amber Lantern\config.ini [ludusavi])",
        amberRoot + R"(\Saves [ludusavi])"}},
      {"Brassworks Rally",
       {roaming + R"(\Cogspring\Brassworks\profiles [ludusavi])",
        goldberg + R"(\3100077 [goldberg])", R"(D:\GOG\Brassworks\Engine\savegames [pirate])"}},
      {"Pinned Thing", {std::string(kLocalLow) + R"(\Saltmarsh\Harbor of Whispers [ludusavi])"}},
      {"Ghost Runner", {goldberg + R"(\3100099 [goldberg])"}},
      {"Steam AppID 480", {goldberg + R"(\480 [goldberg])"}},
      {"Celeste", {std::string(kSavedGames) + R"(\Celeste [orphan])"}},
      {"Studio Title", {std::string(kDocuments) + R"(\My Games\Studio\Studio Title [orphan])"}},
      {"Glimmer Caves", {local + R"(\Glimmer Caves [pirate])"}},
  };
  EXPECT_EQ(byName, want);

  auto amber = db->FindGameBySteamAppID(3100010);
  ASSERT_TRUE(amber);
  EXPECT_EQ(amber->Slug, "amber-lantern-odyssey");
  auto bw = db->FindGameBySlug("brassworks-rally");
  ASSERT_TRUE(bw);
  EXPECT_EQ(bw->SteamAppID, 3100077);  // given by the Goldberg folder
  auto stub = db->FindGameBySteamAppID(480);
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->ID, util::GameID("steam-appid-480", "steam:480"));
  auto loc = db->GetSaveLocation(util::SaveLocationID(stub->ID, goldberg + R"(\480)"));
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Kind, "goldberg");

  // One event per library game (with its new name), one per Goldberg game made.
  std::vector<std::string> names;
  for (const auto& p : events.Payloads("match:game")) names.push_back(p["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Amber Lantern Odyssey", "Brassworks Rally",
                                             "Pinned Thing", "Ghost Runner", "Steam AppID 480"}));
  EXPECT_FALSE(logs.Has("match game"));

  // A second pass finds everything claimed and changes nothing.
  events.Clear();
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  EXPECT_EQ(SavesByName(), want);
  EXPECT_EQ(events.Count("match:game"), 8u);
}

// A native Steam client in `native` with a second library `lib2`, and two
// games it runs through Proton, each with its own prefix: Ashen Vale (app id
// `a`) in the client's folder, Bellwether (`b`) in `lib2`. The user folders
// of the two prefixes, in that order.
std::pair<std::string, std::string> twoProtonGames(testing::TestMachine& m,
                                                   const std::string& native,
                                                   const std::string& lib2, const std::string& a,
                                                   const std::string& b) {
  testing::NativeSteamClient(m, native, {native, lib2});
  testing::SteamGame(m, native, a, "Ashen Vale", "Ashen Vale", {{"vale.exe", 1 << 20}});
  testing::ProtonPrefix(m, native, a);
  testing::SteamGame(m, lib2, b, "Bellwether", "Bellwether", {{"bell.exe", 1 << 20}});
  testing::ProtonPrefix(m, lib2, b);
  auto user = [](const std::string& lib, const std::string& id) {
    return winpath::Join(lib, "steamapps", "compatdata", id, "pfx", "drive_c", "users",
                         launchers::kProtonUser);
  };
  return {user(native, a), user(lib2, b)};
}

constexpr const char* kProtonManifest = R"(---
Ashen Vale:
  files:
    <winAppData>/Studio/Saves: {}
    <winDocuments>/My Games/Ashen Vale: {}
    <winLocalAppDataLow>/Ashfall/Ashen Vale: {}
  steam: {id: 3200001}
Bellwether:
  files:
    <winAppData>/Studio/Saves: {}
  steam: {id: 3200002}
Cinder Road:
  files:
    <root>/userdata/<storeUserId>/3200003/remote: {}
  steam: {id: 3200003}
Dune Harbor:
  files:
    <root>/userdata/<storeUserId>/3200004/remote: {}
  steam: {id: 3200004}
)";

// Games of the native client run through Proton keep their saves in their own
// prefixes, each found for its game; Steam Cloud folders are found under
// each client's userdata folder.
TEST_F(MatchAllTest, ProtonPrefixesAndSteamCloudFolders) {
  const std::string win = R"(C:\Program Files (x86)\Steam)";
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib2 = R"(D:\SteamLibrary)";
  testing::SteamClient(m, win, {win});
  testing::SteamGame(m, win, "3200004", "Dune Harbor", "Dune Harbor", {{"dune.exe", 1 << 20}});
  const auto [userA, userB] = twoProtonGames(m, native, lib2, "3200001", "3200002");
  testing::SteamGame(m, native, "3200003", "Cinder Road", "Cinder Road", {{"cinder", 1 << 20}});
  m.File(userA + R"(\AppData\Roaming\Studio\Saves\a.sav)", "a")
      .File(userA + R"(\Documents\My Games\Ashen Vale\profile.dat)", "p")
      .File(userA + R"(\AppData\LocalLow\Ashfall\Ashen Vale\slot.sav)", "l")
      .File(userB + R"(\AppData\Roaming\Studio\Saves\b.sav)", "b")
      .File(native + R"(\userdata\12345\3200003\remote\cloud.dat)", "c")
      .File(win + R"(\userdata\777\3200004\remote\cloud.dat)", "d");
  Open(kProtonManifest);

  AddSteamScan();
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));

  const std::map<std::string, std::vector<std::string>> want = {
      {"Ashen Vale",
       {userA + R"(\AppData\LocalLow\Ashfall\Ashen Vale [ludusavi])",
        userA + R"(\AppData\Roaming\Studio\Saves [ludusavi])",
        userA + R"(\Documents\My Games\Ashen Vale [ludusavi])"}},
      {"Bellwether", {userB + R"(\AppData\Roaming\Studio\Saves [ludusavi])"}},
      {"Cinder Road", {native + R"(\userdata\12345\3200003\remote [ludusavi])"}},
      {"Dune Harbor", {win + R"(\userdata\777\3200004\remote [ludusavi])"}},
  };
  EXPECT_EQ(SavesByName(), want);
  // A second pass finds the same folders and changes nothing.
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  EXPECT_EQ(SavesByName(), want);
}

// One scan (a match pass and the reverse scan under one folder cache) reads
// each Proton prefix's save roots once, however many passes and games look
// there, and finds what scans without the cache find.
TEST_F(MatchAllTest, AScanReadsEachProtonPrefixsSaveRootsOnce) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib2 = R"(D:\SteamLibrary)";
  const auto [userA, userB] = twoProtonGames(m, native, lib2, "3200001", "3200002");
  testing::ProtonPrefixInUse(m, native, "3200001", 30);
  testing::ProtonPrefixInUse(m, lib2, "3200002", 30);
  m.File(userA + R"(\AppData\Roaming\Studio\Saves\a.sav)", "a")
      .File(userA + R"(\Documents\My Games\Ashen Vale\profile.dat)", "p")
      .File(userB + R"(\AppData\Roaming\Studio\Saves\b.sav)", "b")
      .File(userB + R"(\AppData\LocalLow\Bellwether\b.dat)", "b");
  Open(kProtonManifest);
  AddSteamScan();
  {
    platform::FolderCache folders;
    const platform::ResolveScope scope(folders);
    ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
    ASSERT_TRUE(svc->ReverseScan(Context::Background(), Emitter()));
    for (const std::string& user : {userA, userB})
      for (const char* root :
           {R"(\AppData\Roaming)", R"(\AppData\Local)", R"(\AppData\LocalLow)", R"(\Documents)"})
        EXPECT_EQ(folders.Reads(m.Host(user + root)), 1) << user + root;
  }
  const std::map<std::string, std::vector<std::string>> want = {
      {"Ashen Vale",
       {userA + R"(\AppData\Roaming\Studio\Saves [ludusavi])",
        userA + R"(\Documents\My Games\Ashen Vale [ludusavi])"}},
      {"Bellwether",
       {userB + R"(\AppData\LocalLow\Bellwether [pirate])",
        userB + R"(\AppData\Roaming\Studio\Saves [ludusavi])"}},
  };
  EXPECT_EQ(SavesByName(), want);
}

// The passes of one scan share their listings of the folders while nothing
// changes in them; a save folder made through fs between the matching pass
// and the reverse scan (a game that saved meanwhile) is found by the reverse
// scan, in a folder the matching pass listed without it.
TEST_F(MatchAllTest, AFolderMadeBetweenThePassesOfAScanIsFoundByTheNext) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib2 = R"(D:\SteamLibrary)";
  const auto [userA, userB] = twoProtonGames(m, native, lib2, "3200001", "3200002");
  testing::ProtonPrefixInUse(m, lib2, "3200002", 5);
  m.File(userA + R"(\AppData\Roaming\Studio\Saves\a.sav)", "a");
  Open(kProtonManifest);
  AddSteamScan();
  platform::FolderCache folders;
  const platform::ResolveScope scope(folders);
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  ASSERT_EQ(SavesByName(),
            (std::map<std::string, std::vector<std::string>>{
                {"Ashen Vale", {userA + R"(\AppData\Roaming\Studio\Saves [ludusavi])"}},
                {"Bellwether", {}}}));
  m.File(userB + R"(\AppData\Roaming\Studio\Saves\b.sav)", "b");
  ASSERT_TRUE(svc->ReverseScan(Context::Background(), Emitter()));
  const std::map<std::string, std::vector<std::string>> want = {
      {"Ashen Vale", {userA + R"(\AppData\Roaming\Studio\Saves [ludusavi])"}},
      {"Bellwether", {userB + R"(\AppData\Roaming\Studio\Saves [reverse])"}},
  };
  EXPECT_EQ(SavesByName(), want);
}

// The pass's listings rule out the missing save roots of a Proton prefix
// without a stat, and leave the roots found as they are: a name that is no
// folder, a folder of another letter case, and the roots that are missing.
TEST_F(MatchAllTest, ProtonSaveRootsAreTheSameThroughThePassListings) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib2 = R"(D:\SteamLibrary)";
  const auto [userA, userB] = twoProtonGames(m, native, lib2, "3200001", "3200002");
  m.File(userA + R"(\Saved Games)", "not a folder")
      .Dir(userA + R"(\Documents\my games)")
      .Dir(winpath::Dir(winpath::Dir(userB)) + R"(\ProgramData)");
  Open(kProtonManifest);
  AddSteamScan();
  auto insts = db->ListAllInstallations();
  ASSERT_TRUE(insts);
  launchers::SteamPlaces::Read(*platform::Current()).Annotate(*insts);

  const std::vector<std::string> plain = protonSaveRoots(*insts);
  std::vector<std::string> sorted = plain;
  std::sort(sorted.begin(), sorted.end());
  const std::string driveB = winpath::Dir(winpath::Dir(userB));
  std::vector<std::string> want;
  for (const std::string& user : {userA, userB})
    for (const char* root :
         {R"(\AppData\Roaming)", R"(\AppData\Local)", R"(\AppData\LocalLow)", R"(\Documents)"})
      want.push_back(user + root);
  want.push_back(userA + R"(\Documents\My Games)");
  want.push_back(driveB + R"(\ProgramData)");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  leadingFolders folders;
  EXPECT_EQ(protonSaveRoots(*insts, &folders), plain);
}

constexpr const char* kLinuxManifest = R"(---
Frost Signal:
  files:
    <xdgConfig>/frostsignal:
      when: [{os: linux}]
    <xdgData>/Frost Signal/saves:
      when: [{os: linux}]
    <winAppData>/FrostSignal: {}
  steam: {id: 3400001}
Ember Pass:
  files:
    <home>/.emberpass/saves: {}
    <xdgConfig>/emberpass: {}
  steam: {id: 3400002}
Quiet Orbit:
  files:
    <xdgData>/quietorbit: {}
  steam: {id: 3400003}
)";

// Linux games keep their saves in the host's XDG folders and home: found for
// an entry whose conditions name Linux, and for every template of a native
// client's Linux game; a Windows game's templates never render there.
TEST_F(MatchAllTest, LinuxSavesInTheHostsConfigAndDataFolders) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string home = R"(C:\home\tester)";
  testing::NativeSteamClient(m, native, {native});
  testing::SteamGame(m, native, "3400001", "Frost Signal", "Frost Signal", {{"frost", 1 << 20}});
  testing::SteamGame(m, native, "3400002", "Ember Pass", "Ember Pass", {{"ember", 1 << 20}});
  testing::SteamGame(m, native, "3400003", "Quiet Orbit", "Quiet Orbit", {{"orbit.exe", 1 << 20}});
  testing::ProtonPrefix(m, native, "3400003");  // a Windows game under Proton
  m.File(home + R"(\.config\frostsignal\settings.ini)", "f")
      .File(home + R"(\.local\share\Frost Signal\saves\slot1.sav)", "s")
      .File(home + R"(\.emberpass\saves\e.sav)", "e")
      .File(home + R"(\.config\emberpass\e.cfg)", "c")
      .File(home + R"(\.local\share\quietorbit\q.sav)", "q");
  Open(kLinuxManifest);

  AddSteamScan();
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  const std::map<std::string, std::vector<std::string>> want = {
      {"Ember Pass",
       {home + R"(\.config\emberpass [ludusavi])", home + R"(\.emberpass\saves [ludusavi])"}},
      {"Frost Signal",
       {home + R"(\.config\frostsignal [ludusavi])",
        home + R"(\.local\share\Frost Signal\saves [ludusavi])"}},
      {"Quiet Orbit", {}},
  };
  EXPECT_EQ(SavesByName(), want);
}

// A non-Steam game the user added to the native client and runs through
// Proton keeps its saves in the prefix the client made for its shortcut.
TEST_F(MatchAllTest, AShortcutsSavesInItsOwnPrefix) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  testing::NativeSteamClient(m, native, {native});
  m.File(R"(C:\home\tester\Games\Lantern\Lantern.exe)", "MZ");
  testing::SteamShortcuts(
      m, native, "12345",
      {{3045616214u, "Lantern Drift", R"(C:\home\tester\Games\Lantern\Lantern.exe)"}});
  testing::ProtonPrefix(m, native, "3045616214");
  const std::string user =
      native + R"(\steamapps\compatdata\3045616214\pfx\drive_c\users\steamuser)";
  m.File(user + R"(\AppData\Roaming\Lantern Works\Drift\save0.dat)", "s");
  Open(R"(---
Lantern Drift:
  files:
    <winAppData>/Lantern Works/Drift: {}
)");
  AddSteamScan();
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  EXPECT_EQ(SavesByName(),
            (std::map<std::string, std::vector<std::string>>{
                {"Lantern Drift", {user + R"(\AppData\Roaming\Lantern Works\Drift [ludusavi])"}}}));
}

// A prefix Steam left behind for a game no longer installed, its id naming
// no title: a save folder there named like a title is offered as an orphan
// of that title's game.
TEST_F(MatchAllTest, ALeftoverPrefixsSaveIsOfferedAsAnOrphan) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  testing::NativeSteamClient(m, native, {native});
  testing::ProtonPrefix(m, native, "429630");
  const std::string user = native + R"(\steamapps\compatdata\429630\pfx\drive_c\users\steamuser)";
  m.File(user + R"(\Documents\My Games\Harbor Lights\save.dat)", "h");
  Open(R"(---
Harbor Lights:
  files:
    <winDocuments>/My Games/Harbor Lights: {}
)");
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  EXPECT_EQ(SavesByName(),
            (std::map<std::string, std::vector<std::string>>{
                {"Harbor Lights", {user + R"(\Documents\My Games\Harbor Lights [orphan])"}}}));
}

constexpr const char* kPrefixScanManifest = R"(---
Ashen Vale:
  files:
    <winAppData>/Studio/Saves: {}
  steam: {id: 3300001}
Bellwether:
  files:
    <winAppData>/Studio/Saves: {}
    <winDocuments>/Bellwether Data: {}
  steam: {id: 3300002}
)";

// The reverse, name and deep scans look in a Proton game's own prefix for
// that game alone: the same folder in each prefix goes to the prefix's game,
// and a folder in one game's prefix never goes to another game, however it
// is named.
TEST_F(MatchAllTest, ScansOfProtonPrefixesKeepEachPrefixToItsGame) {
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib2 = R"(D:\SteamLibrary)";
  const auto [userA, userB] = twoProtonGames(m, native, lib2, "3300001", "3300002");
  m.File(userA + R"(\AppData\Roaming\Studio\Saves\a.sav)", "a")
      .File(userB + R"(\AppData\Roaming\Studio\Saves\b.sav)", "b")
      // Bellwether's save path, and a folder named like it, in Ashen Vale's prefix.
      .File(userA + R"(\Documents\Bellwether Data\x.sav)", "x")
      .File(userA + R"(\AppData\Local\Bellwether\x.dat)", "x")
      .File(userA + R"(\Saved Games\Ashen Vale\slot.sav)", "s")
      .File(userB + R"(\AppData\LocalLow\Bellwether\b.dat)", "b")
      // Named like Ashen Vale, in Bellwether's prefix.
      .File(userB + R"(\Saved Games\Ashen Vale\slot.sav)", "s");
  Open(kPrefixScanManifest);
  AddSteamScan();
  std::map<std::string, std::string> ids;
  for (const domain::Game& g : Games()) ids[g.Name] = g.ID;
  ASSERT_EQ(ids.size(), 2u);

  auto reverse = svc->ReverseScan(Context::Background(), Emitter());
  ASSERT_TRUE(reverse) << reverse.error().what();
  EXPECT_EQ(reverse->NewGamesCreated, 0);
  std::map<std::string, std::vector<std::string>> want = {
      {"Ashen Vale", {userA + R"(\AppData\Roaming\Studio\Saves [reverse])"}},
      {"Bellwether", {userB + R"(\AppData\Roaming\Studio\Saves [reverse])"}},
  };
  EXPECT_EQ(SavesByName(), want);

  const std::map<std::string, std::vector<std::string>> deep = {
      {"Ashen Vale", {userA + R"(\Saved Games\Ashen Vale)"}},
      {"Bellwether", {userB + R"(\AppData\LocalLow\Bellwether)"}},
  };
  for (const auto& [name, paths] : deep) {
    auto found = svc->DeepScanGame(ids[name]);
    ASSERT_TRUE(found && *found) << name;
    std::vector<std::string> got;
    for (const DeepScanResult& r : **found) got.push_back(r.Path);
    EXPECT_EQ(got, paths) << name;
  }

  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  want["Ashen Vale"].push_back(userA + R"(\Saved Games\Ashen Vale [pirate])");
  want["Bellwether"].insert(want["Bellwether"].begin(),
                            userB + R"(\AppData\LocalLow\Bellwether [pirate])");
  EXPECT_EQ(SavesByName(), want);
  // Another pass and another reverse scan change nothing.
  ASSERT_TRUE(svc->MatchAll(Context::Background(), Emitter()));
  ASSERT_TRUE(svc->ReverseScan(Context::Background(), Emitter()));
  EXPECT_EQ(SavesByName(), want);
}

TEST_F(MatchAllTest, CancelledBeforeTheFirstGame) {
  Open(kLibraryManifest);
  AddGame("Celeste");
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel->request_stop();
  Status s = svc->MatchAll(ctx, Emitter());
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrCanceled));
  EXPECT_EQ(events.Count("match:game"), 0u);
}

// Titles with nothing left for a slug (all Cyrillic here) each get their own
// game; none is attached to another such game.
TEST_F(MatchAllTest, TitlesWithoutSlugLettersStayApart) {
  m.File(std::string(kSavedGames) + R"(\Сталкер\s.sav)", "a")
      .File(std::string(kSavedGames) + R"(\Метро\s.sav)", "b");
  Open("---\nСталкер:\n  files: {<winAppData>/S: {}}\nМетро:\n  files: {<winAppData>/M: {}}\n");
  domain::Game tetris = AddGame("Тетрис", 0, "unknown");
  ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
  const auto byName = SavesByName();
  EXPECT_EQ(byName, (std::map<std::string, std::vector<std::string>>{
                        {"Метро", {std::string(kSavedGames) + R"(\Метро [orphan])"}},
                        {"Сталкер", {std::string(kSavedGames) + R"(\Сталкер [orphan])"}},
                        {"Тетрис", {}},
                    }));
}

TEST_F(MatchAllTest, NameScanOfOneGame) {
  const std::string roaming = kRoaming;
  const std::string myGames = std::string(kDocuments) + R"(\My Games)";
  m.File(roaming + R"(\hollow_knight\a.dat)", "1")
      .File(roaming + R"(\HollowKnight\a.dat)", "2")
      .File(roaming + R"(\Google\Hollow Knight\a.dat)", "3")
      .File(roaming + R"(\.hollow knight\a.dat)", "4")
      .SparseFile(roaming + R"(\Hollow Knight Exact\a.dat)", 2ull << 30)
      .SparseFile(roaming + R"(\Hollow Knight Over\a.dat)", (2ull << 30) + 1)
      .File(myGames + R"(\Will of the Wisps\a.dat)", "5")
      .File(myGames + R"(\Ori\a.dat)", "6")
      .Dir(myGames + R"(\Ori and the Will of the Wisps)")
      .File(R"(D:\Games\Foo\Saves\save\a.dat)", "7")
      .File(R"(D:\Games\Foo\Engine\SaveGames\a.dat)", "8")
      .File(R"(D:\Games\Foo\Saves\Sub\save\a.dat)", "9");
  Open("");
  domain::Game hk = AddGame("Hollow Knight");
  domain::Game ori = AddGame("Ori and the Will of the Wisps");
  domain::Game foo = AddGame("Foo");
  AddInstall(foo, R"(D:\Games\Foo)");
  ClaimedSet claimed = {winpath::Key(roaming + R"(\HOLLOWKNIGHT)")};
  for (const auto* g : {&hk, &ori, &foo}) svc->pirateScanGame(*g, claimed);
  EXPECT_EQ(Saves(hk.ID), (std::vector<std::string>{roaming + R"(\Hollow Knight Exact [pirate])",
                                                    roaming + R"(\hollow_knight [pirate])"}));
  EXPECT_EQ(Saves(ori.ID), (std::vector<std::string>{myGames + R"(\Will of the Wisps [pirate])"}));
  EXPECT_EQ(Saves(foo.ID), (std::vector<std::string>{R"(D:\Games\Foo\Engine\savegames [pirate])",
                                                     R"(D:\Games\Foo\Saves\save [pirate])",
                                                     R"(D:\Games\Foo\saves [pirate])"}));
  EXPECT_TRUE(claimed.contains(winpath::Key(R"(D:\Games\Foo\Saves)")));
}

// Save-hub folders whose names resemble an installed game while another
// title's save paths name them: each goes to the title that names it (its
// game made as the reverse scan makes one), never to the look-alike, and a
// second pass leaves every row as the first did. A folder that only the
// installed game's name reaches stays its own.
TEST_F(MatchAllTest, HubFoldersGoToTheTitleWhosePathsNameThem) {
  const std::string docs = kDocuments, myGames = docs + R"(\My Games)";
  const std::string local = kLocal, roaming = kRoaming;
  struct {
    std::string folder;  // holds one save file
    const char* owner;   // the game that must hold it afterwards
  } cases[] = {
      {myGames + R"(\Dungeon Lords 2)", "Dungeon Lords II"},
      {myGames + R"(\Dungeon Lords 2 Broken World)", "Dungeon Lords II: Broken World"},
      {myGames + R"(\Dungeon Lords III)", "Dungeon Lords III"},
      {docs + R"(\Dungeon Lords LOA)", "Dungeon Lords: Legends of Aranna"},
      {local + R"(\Farm Planner)", "Farm Planner"},
      {docs + R"(\Brave Souls)", "Brave Souls: The Great War"},
      {myGames + R"(\Sky Forge)", "Sky Forge"},
      // Named by no other title: the installed game's own.
      {roaming + R"(\Sky Forge 2)", "Sky Forge 2"},
      {roaming + R"(\Dungeon Lords Online)", "Dungeon Lords"},
  };
  for (const auto& c : cases) m.File(c.folder + R"(\slot1.sav)", c.folder);
  Open(R"(---
Dungeon Lords: {}
Dungeon Lords II:
  files: {<winDocuments>/My Games/Dungeon Lords 2: {}}
"Dungeon Lords II: Broken World":
  files: {<winDocuments>/My Games/Dungeon Lords 2 Broken World/*.sav: {}}
Dungeon Lords III:
  files: {<winDocuments>/My Games/Dungeon Lords III: {}}
"Dungeon Lords: Legends of Aranna":
  files: {<winDocuments>/Dungeon Lords LOA/slot*.sav: {}}
Farm Planner:
  files: {<winLocalAppData>/Farm Planner: {}}
Farm Planner 2026:
  files: {<winDocuments>/My Games/FarmPlanner26: {}}
"Brave Souls: Coming Home": {}
"Brave Souls: The Great War":
  files: {<winDocuments>/Brave Souls/*.sav: {}}
Sky Forge:
  files: {<winDocuments>/My Games/Sky Forge: {}}
Sky Forge 2: {}
)");
  for (const char* name :
       {"Dungeon Lords", "Farm Planner 2026", "Brave Souls: Coming Home", "Sky Forge 2"}) {
    domain::Game g = AddGame(name);
    AddInstall(g, std::string(R"(D:\Games\)") + (name[0] == 'B' ? "Brave Souls" : name), "gog");
  }
  std::map<std::string, std::vector<std::string>> first;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
    ASSERT_TRUE(svc->ReverseScan(Context::Background(), nullptr));
    const auto byName = SavesByName();
    for (const auto& c : cases) {
      std::vector<std::string> holders;
      for (const auto& [name, saves] : byName)
        for (const std::string& s : saves)
          if (s.starts_with(c.folder + " [")) holders.push_back(name);
      EXPECT_EQ(holders, std::vector<std::string>{c.owner}) << c.folder;
    }
    if (pass == 1) first = byName;
    EXPECT_EQ(byName, first);
  }
}

}  // namespace
}  // namespace velmorant::match

namespace velmorant::match {
namespace {

TEST_F(MatchAllTest, HubAndOrphanPasses) {
  const std::string saved = kSavedGames, myGames = std::string(kDocuments) + R"(\My Games)";
  const std::string roaming = kRoaming, local = kLocal;
  m.File(myGames + R"(\Celeste\save0.dat)", "c")
      .File(myGames + R"(\Celeste\Deep Title\d.dat)", "d")
      .File(saved + R"(\Empty Entry\Harbor Tale\h.dat)", "h")
      .File(saved + R"(\A\B\Lost Title\l.dat)", "l")
      .SparseFile(saved + R"(\Big Folder\big.bin)", (2ull << 30) + 1)
      .File(saved + R"(\Big Folder\Inner Title\i.dat)", "i")
      .File(roaming + R"(\Pebble\p.dat)", "p")
      .File(local + R"(\Rally Sky\r.dat)", "r")
      .File(local + R"(\QUARTZ\q.dat)", "q")
      .File(local + R"(\Temp\t.dat)", "t");
  Open(R"(---
Celeste:
  files: {<winAppData>/Celeste: {}}
Deep Title:
  files: {<winAppData>/Deep: {}}
Harbor Tale:
  alias: Harbor of Whispers
Harbor of Whispers:
  files: {<winAppData>/Harbor: {}}
Empty Entry: {}
Lost Title:
  files: {<winAppData>/Lost: {}}
Big Folder:
  files: {<winAppData>/Big: {}}
Inner Title:
  files: {<winAppData>/Inner: {}}
)");
  AddGame("Pebble");
  AddGame("Sky Rally");
  AddGame("Quartz!");
  AddGame("Temp");
  ClaimedSet claimed;
  svc->discoverOrphanSaves(Context::Background(), claimed);
  svc->pirateScanOrphans(Context::Background(), claimed);
  EXPECT_EQ(SavesByName(),
            (std::map<std::string, std::vector<std::string>>{
                {"Celeste", {myGames + R"(\Celeste [orphan])"}},
                {"Harbor of Whispers", {saved + R"(\Empty Entry\Harbor Tale [orphan])"}},
                {"Pebble", {roaming + R"(\Pebble [pirate])"}},
                {"Sky Rally", {local + R"(\Rally Sky [pirate])"}},
                {"Quartz!", {}},  // one token: the key table is not used
                {"Temp", {}},     // a vendor folder in the AppData hubs
            }));
  EXPECT_TRUE(claimed.contains(winpath::Key(local + R"(\rally sky)")));
}

// A restore writes each file under a temporary name first; one that was
// interrupted leaves such files behind. They are not saves: whichever pass
// finds the folder, its stored size and file count leave them out.
TEST_F(MatchAllTest, StoredSizesLeaveOutARestoresTemporaryFiles) {
  const std::string entryDir = std::string(kRoaming) + R"(\Tally\Quest)";
  const std::string reverseDir = std::string(kLocal) + R"(\Driftworks\Ward)";
  const std::string hubDir = std::string(kRoaming) + R"(\Moss Harbor)";
  for (const std::string& d : {entryDir, reverseDir, hubDir})
    m.File(d + R"(\slot.sav)", "save")
        .File(d + R"(\slot.sav.vtrestore.tmp)", "half-written")
        .File(d + R"(\sub.sav.vtrestore.tmp)", "partial");
  Open(R"(---
Tally Quest:
  files: {<winAppData>/Tally/Quest: {}}
Drift Ward:
  files: {<winLocalAppData>/Driftworks/Ward: {}}
)");
  AddGame("Tally Quest");
  AddGame("Moss Harbor");
  ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
  ASSERT_TRUE(svc->ReverseScan(Context::Background(), nullptr));

  std::map<std::string, std::string> got;
  for (const domain::Game& g : Games()) {
    auto locs = db->ListSaveLocations(g.ID);
    ASSERT_TRUE(locs);
    for (const auto& l : *locs)
      got[l.Path] = fmt::format("{} {} bytes, {} files", l.SourceHint, l.SizeBytes, l.FileCount);
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {entryDir, "ludusavi 4 bytes, 1 files"},
                     {reverseDir, "reverse 4 bytes, 1 files"},
                     {hubDir, "pirate 4 bytes, 1 files"},
                 }));
}

// Each pass reads the store and the disk of its own time, whatever it worked
// out ahead of the games: a save folder that grew, a folder removed, a row
// the user changed, a title pinned since, then a pass with nothing changed.
TEST_F(MatchAllTest, EachPassFollowsTheDiskAndTheStoreOfItsTime) {
  const std::string ember = std::string(kRoaming) + R"(\Ember Saga)";
  const std::string emberTwin = std::string(kLocal) + R"(\Ember Saga)";
  const std::string frost = std::string(kLocal) + R"(\Frost Tale)";
  const std::string reborn = std::string(kLocal) + R"(\Frost Reborn)";
  m.File(ember + R"(\s1.sav)", "aa")
      .File(emberTwin + R"(\cfg.ini)", "c")
      .File(frost + R"(\f.sav)", "fff");
  Open(R"(---
Ember Saga:
  files: {<winAppData>/Ember Saga: {}}
Frost Tale:
  files: {<winLocalAppData>/Frost Tale: {}}
Frost Tale Reborn:
  files: {<winLocalAppData>/Frost Reborn: {}}
)");
  const domain::Game emberGame = AddGame("Ember Saga");
  const domain::Game frostGame = AddGame("Frost Tale");
  auto rows = [&] {
    std::vector<std::string> out;
    for (const domain::Game& g : Games()) {
      auto locs = db->ListSaveLocations(g.ID);
      EXPECT_TRUE(locs);
      if (!locs) continue;
      for (const auto& l : *locs)
        out.push_back(fmt::format("{}: {} [{}] {} bytes {} files{}", g.Name, l.Path, l.SourceHint,
                                  l.SizeBytes, l.FileCount, l.WatchEnabled ? "" : " unwatched"));
    }
    return out;
  };

  ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "Ember Saga: " + emberTwin + " [mirror] 1 bytes 1 files",
                        "Ember Saga: " + ember + " [ludusavi] 2 bytes 1 files",
                        "Frost Tale: " + frost + " [ludusavi] 3 bytes 1 files",
                    }));

  m.File(ember + R"(\s2.sav)", "bbbb");
  ASSERT_TRUE(fs::RemoveAll(emberTwin));
  auto frostRow = db->GetSaveLocation(util::SaveLocationID(frostGame.ID, frost));
  ASSERT_TRUE(frostRow);
  frostRow->WatchEnabled = false;
  ASSERT_TRUE(db->UpsertSaveLocation(*frostRow));
  ASSERT_TRUE(db->SetManifestOverride(frostGame.ID, "Frost Tale Reborn"));
  m.File(reborn + R"(\r.sav)", "rrrrr");
  const std::vector<std::string> want = {
      "Ember Saga: " + emberTwin + " [mirror] 1 bytes 1 files",  // gone: the row stays as it was
      "Ember Saga: " + ember + " [ludusavi] 6 bytes 2 files",
      "Frost Tale: " + reborn + " [ludusavi] 5 bytes 1 files",
      "Frost Tale: " + frost + " [ludusavi] 3 bytes 1 files unwatched",
  };
  for (int pass = 2; pass <= 3; ++pass) {
    ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
    EXPECT_EQ(rows(), want) << "pass " << pass;
  }
  EXPECT_EQ(Game(emberGame.ID).Name, "Ember Saga");
}

// A location inside another of its game's goes at the end of a pass, whether
// the pass wrote the outer one or wrote nothing at all.
TEST_F(MatchAllTest, NestedLocationsGoWhetherOrNotThePassWritesAnything) {
  const std::string ember = std::string(kRoaming) + R"(\Ember Saga)";
  const std::string inner = ember + R"(\slots)";
  m.File(inner + R"(\s1.sav)", "aa");
  struct Case {
    const char* name;
    bool storedFirst;  // a pass has stored the outer folder before the inner row is added
  };
  for (const Case& c :
       {Case{"the pass writes the outer folder", false}, Case{"the pass writes nothing", true}}) {
    SCOPED_TRACE(c.name);
    svc.reset();
    db.reset();
    for (const char* file : {"velmorant.db", "velmorant.db-wal", "velmorant.db-shm"})
      std::filesystem::remove(dir.Sub(file));
    Open(R"(---
Ember Saga:
  files: {<winAppData>/Ember Saga: {}}
)");
    const domain::Game game = AddGame("Ember Saga");
    if (c.storedFirst) {
      ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
    }
    AddSave(game, inner);
    ASSERT_TRUE(svc->MatchAll(Context::Background(), nullptr));
    auto locs = db->ListSaveLocations(game.ID);
    ASSERT_TRUE(locs);
    std::vector<std::string> paths;
    for (const auto& l : *locs) paths.push_back(l.Path);
    EXPECT_EQ(paths, std::vector<std::string>{ember});
  }
}

}  // namespace
}  // namespace velmorant::match

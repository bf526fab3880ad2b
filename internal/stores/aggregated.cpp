// The aggregated store library: what is installed here joined with what the
// linked accounts own, read from the database alone (no network).
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "internal/match/normalize.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/service.h"

namespace velmorant::stores {

// Epic titles carry the catalog item id while Epic installations carry the
// launcher's app name, so the two never agree: for Epic an installation on
// disk of the game the title is linked to is enough.
bool installedForStore(const std::vector<domain::Installation>& insts, std::string_view store,
                       std::string_view storeAppID, const domain::PathExistsFn& exists) {
  for (const domain::Installation& i : insts) {
    // A row whose folder is gone does not count, but a later installation from the same store can
    // still match.
    if (i.Source != store || !domain::OnDisk(i, exists)) continue;
    // An id missing on either side counts as a match, because there is nothing to tell them apart
    // by.
    if (storeAppID.empty() || i.SourceAppID.empty() || i.SourceAppID == storeAppID ||
        store == "epic") {
      return true;
    }
  }
  return false;
}

namespace {

domain::OwnershipFact factOf(const domain::OwnedTitle& t,
                             const std::map<std::string, std::string>& accountNames,
                             bool installed) {
  auto name = accountNames.find(t.AccountID);
  // An account without an entry gets an empty name; that also happens when the account list could
  // not be read.
  return domain::OwnershipFact{
      .Store = t.Store,
      .AccountID = t.AccountID,
      .AccountName = name == accountNames.end() ? "" : name->second,
      .StoreAppID = t.StoreAppID,
      .Owned = true,
      .Installed = installed,
      .PlaytimeMin = t.PlaytimeMin,
  };
}

// Titles linked to no game that are taken for the same one; they end up as a single card.
struct grp {
  std::string key;
  std::string title;
  int64_t steam = 0;
  std::string image;
  std::vector<domain::OwnershipFact> facts;
};

// The Steam app id wins over the title, and the prefixes keep both kinds of key apart: "omega!"
// with app 500 gives "steam:500", while "omega" without one gets a "name:" key and a group of its
// own.
std::string groupKey(const domain::OwnedTitle& t) {
  if (t.SteamAppID != 0) return "steam:" + std::to_string(t.SteamAppID);
  return "name:" + match::NormalizedNameKey(t.Title);
}

}  // namespace

// Games with an installation or a linked title come first, then groups of unlinked titles, and the
// whole is sorted at the end. Only a failed game list fails the call; if one of the other lists
// cannot be read, the cards are built without it.
Result<std::vector<domain::LibraryCard>> Service::GetAggregatedLibrary() const {
  Result<std::vector<domain::Game>> games = db_->ListGames();
  if (!games) return Fail(games.error());
  std::map<std::string, std::string> accountNames;
  if (auto accounts = db_->ListStoreAccounts()) {
    for (const auto& a : *accounts) accountNames[a.ID] = a.DisplayName;
  }
  // Read once and grouped by game; each game's installations by source, then
  // root folder, and its titles in table order.
  std::map<std::string, std::vector<domain::Installation>> instsOf;
  if (auto insts = db_->ListAllInstallations()) {
    for (auto& i : *insts) instsOf[i.GameID].push_back(std::move(i));
  }
  for (auto& [id, list] : instsOf) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.Source, a.RootPath) < std::tie(b.Source, b.RootPath);
    });
  }
  std::vector<domain::OwnedTitle> owned;
  if (auto all = db_->ListAllOwnedTitles()) owned = std::move(*all);
  // Holds pointers into `owned`, which must not grow or be moved while they are in use.
  std::map<std::string, std::vector<const domain::OwnedTitle*>> ownedOf;
  for (const auto& t : owned) {
    if (!t.GameID.empty()) ownedOf[t.GameID].push_back(&t);
  }

  const domain::PathExistsFn exists = [](const std::string& p) { return fs::Exists(p); };
  std::vector<domain::LibraryCard> cards;
  cards.reserve(games->size() + owned.size());
  for (domain::Game& g : *games) {
    auto insts = instsOf.find(g.ID);
    auto titles = ownedOf.find(g.ID);
    if (insts == instsOf.end() && titles == ownedOf.end()) continue;
    domain::LibraryCard card;
    // Set even when the list is empty, so a game's card differs from a group's, which has no list
    // at all.
    card.Installations =
        insts == instsOf.end() ? std::vector<domain::Installation>{} : std::move(insts->second);
    card.AnyInstalled = domain::AnyOnDisk(*card.Installations, exists);
    card.Ownership.emplace();
    if (titles != ownedOf.end()) {
      for (const domain::OwnedTitle* t : titles->second) {
        card.Ownership->push_back(
            factOf(*t, accountNames,
                   installedForStore(*card.Installations, t->Store, t->StoreAppID, exists)));
        if (card.ImageURL.empty()) card.ImageURL = t->IconURL;
      }
    }
    // Moved last, because g.ID is needed for the lookups above.
    card.Game = std::move(g);
    cards.push_back(std::move(card));
  }

  std::vector<grp> groups;
  std::map<std::string, size_t> groupAt;
  for (const auto& t : owned) {
    if (!t.GameID.empty()) continue;
    const std::string key = groupKey(t);
    // The map keeps an index and not a pointer, since `groups` may reallocate. try_emplace leaves
    // an existing entry alone, so the size counts only for a new key, and it is then the position
    // of the group appended next.
    auto [it, created] = groupAt.try_emplace(key, groups.size());
    if (created) groups.push_back({.key = key, .title = t.Title, .steam = t.SteamAppID});
    grp& gr = groups[it->second];
    if (gr.image.empty()) gr.image = t.IconURL;
    // No linked game means no installation to compare with.
    gr.facts.push_back(factOf(t, accountNames, false));
  }
  for (grp& gr : groups) {
    domain::LibraryCard card;
    card.Game.ID = "owned:" + gr.key;
    card.Game.Name = gr.title;
    card.Game.SteamAppID = gr.steam;
    card.Ownership = std::move(gr.facts);
    card.ImageURL = gr.image;
    cards.push_back(std::move(card));
  }

  // The cards are large: sort their positions, then move each card once.
  std::vector<size_t> order(cards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Installed cards come first, then names in byte order, so "Zeta" stands before "beta".
  std::sort(order.begin(), order.end(), [&cards](size_t x, size_t y) {
    const domain::LibraryCard &a = cards[x], &b = cards[y];
    if (a.AnyInstalled != b.AnyInstalled) return a.AnyInstalled;
    return a.Game.Name < b.Game.Name;
  });
  std::vector<domain::LibraryCard> sorted;
  sorted.reserve(cards.size());
  for (size_t i : order) sorted.push_back(std::move(cards[i]));
  return sorted;
}

}  // namespace velmorant::stores

#include "internal/library/view.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/logging/log.h"
#include "internal/origin/origin.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::library {
namespace {

// One game's rows, each list in the order of the store's per-game read.
struct gameRows {
  std::vector<domain::Installation> insts;
  std::vector<domain::SaveLocation> locs;
  std::vector<domain::Snapshot> snaps;
};

// The view of `game` over its rows: the installations annotated (their
// runtimes from `steam`), and
// whether any of them is on disk. Looks at the disk.
domain::GameView assemble(const platform::Machine& machine, const domain::Game& game, gameRows rows,
                          const launchers::SteamPlaces& steam) {
  for (domain::Installation& i : rows.insts) origin::Annotate(machine, &i);
  steam.Annotate(rows.insts);
  const bool installed = domain::AnyOnDisk(rows.insts, fs::Exists);
  return domain::GameView{.Game = game,
                          .Installations = std::move(rows.insts),
                          .SaveLocations = std::move(rows.locs),
                          .Snapshots = std::move(rows.snaps),
                          .Installed = installed};
}

// Every game's rows in three reads instead of three per game, keyed by game
// id; nothing when one of the reads fails. The store lists every
// installation, save location and snapshot already grouped in each game's
// order.
std::optional<std::unordered_map<std::string, gameRows>> readAllRows(const sqlite::Store& db) {
  auto insts = db.ListInstallationsByGame();
  if (!insts) return std::nullopt;
  auto locs = db.ListAllSaveLocations();
  if (!locs) return std::nullopt;
  auto snaps = db.ListAllSnapshots();
  if (!snaps) return std::nullopt;
  std::unordered_map<std::string, gameRows> rows;
  for (domain::Installation& i : *insts) rows[i.GameID].insts.push_back(std::move(i));
  for (domain::SaveLocation& l : *locs) rows[l.GameID].locs.push_back(std::move(l));
  for (domain::Snapshot& s : *snaps) rows[s.GameID].snaps.push_back(std::move(s));
  return rows;
}

// ViewOf with the Steam places read once for a whole list.
Result<domain::GameView> viewOf(const platform::Machine& machine, const sqlite::Store& db,
                                const domain::Game& game, const launchers::SteamPlaces& steam) {
  auto insts = db.ListInstallations(game.ID);
  if (!insts) return Fail(insts.error());
  auto locs = db.ListSaveLocations(game.ID);
  if (!locs) return Fail(locs.error());
  auto snaps = db.ListSnapshots(game.ID);
  if (!snaps) return Fail(snaps.error());
  return assemble(machine, game, {std::move(*insts), std::move(*locs), std::move(*snaps)}, steam);
}

}  // namespace

Result<domain::GameView> ViewOf(const platform::Machine& machine, const sqlite::Store& db,
                                const domain::Game& game) {
  return viewOf(machine, db, game, launchers::SteamPlaces::Read(machine));
}

Result<std::vector<domain::GameView>> ListViews(const platform::Machine& machine,
                                                const sqlite::Store& db) {
  // One pass over every game's folders: a folder searched for another
  // spelling of a missing name (a game folder gone, a marker file absent) is
  // listed once for the whole list, not once per game, and the install
  // folders below a library folder that is gone cost no look-up after the
  // first. The list writes nothing there, and the next list looks again.
  platform::FolderCache folders(platform::FolderCache::kTrustMissing);
  platform::ResolveScope scope(folders);
  auto games = db.ListGames();
  if (!games) return Fail(games.error());
  // A failed bulk read falls back to the reads per game, which leave out (and
  // log) only the games whose rows cannot be read.
  std::optional<std::unordered_map<std::string, gameRows>> all = readAllRows(db);
  const launchers::SteamPlaces steam = launchers::SteamPlaces::Read(machine);
  std::vector<domain::GameView> out;
  std::vector<std::string> keys;
  out.reserve(games->size());
  keys.reserve(games->size());
  for (const domain::Game& g : *games) {
    Result<domain::GameView> v = [&]() -> Result<domain::GameView> {
      if (!all) return viewOf(machine, db, g, steam);
      auto it = all->find(g.ID);
      return assemble(machine, g, it == all->end() ? gameRows{} : std::move(it->second), steam);
    }();
    if (!v) {
      logging::Warn("build game view", {{"id", g.ID}, {"err", v.error()}});
      continue;
    }
    if (v->Installations->empty() && v->SaveLocations->empty() && v->Snapshots->empty()) continue;
    keys.push_back(strutil::ToLower(g.Name));
    out.push_back(std::move(*v));
  }
  // The order is sorted on its own and then applied in place, so that each
  // view (a few hundred bytes) moves once instead of at every step of the
  // sort; views of equal names keep the store's order.
  std::vector<size_t> order(out.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    // One cycle of the permutation: out[j] takes the view at order[j].
    domain::GameView held = std::move(out[i]);
    size_t j = i;
    while (order[j] != i) {
      const size_t from = order[j];
      out[j] = std::move(out[from]);
      order[j] = j;
      j = from;
    }
    out[j] = std::move(held);
    order[j] = j;
  }
  return out;
}

}  // namespace velmorant::library

// Tidying after a whole-library pass: nested save locations of one game, and
// games that share a Steam app id.
#include <map>
#include <set>
#include <span>

#include "internal/logging/log.h"
#include "internal/match/service.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::match {
namespace {

// Games tidied in the first transaction (runBatched).
constexpr size_t kDedupBatchGames = 256;

// Every location counts as a folder, file locations included.
std::vector<pathCand> asFolders(std::span<const domain::SaveLocation> locs) {
  std::vector<pathCand> cands;
  cands.reserve(locs.size());
  for (const auto& l : locs) cands.push_back({l.Path, true});
  return cands;
}

// Deletes those of one game's locations `locs` that lie inside another of
// them. Every location counts as a folder here, file locations included. A
// location that holds snapshots stays: its archives restore into its own
// path, so neither deleting it nor pointing them at the outer folder would
// keep them usable.
void pruneNested(const sqlite::Ops& db, std::span<const domain::SaveLocation> locs) {
  for (const domain::SaveLocation* l : nestedLocations(locs))
    (void)db.DeleteSaveLocationWithoutSnapshots(l->ID);  // next pass retries
}

void pruneNested(const sqlite::Ops& db, std::string_view gameID) {
  if (auto locs = db.ListSaveLocations(gameID)) pruneNested(db, *locs);
}

size_t installationCount(sqlite::Store& db, std::string_view gameID) {
  auto insts = db.ListInstallations(gameID);
  return insts ? insts->size() : 0;
}

bool hasBlank(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// Moves everything of `loser` to `winner` and deletes the loser, as one
// transaction: the loser's locations are copied to the winner, its snapshot
// rows re-pointed to the copies, its installations in folders the winner
// lacks handed over. Any failing statement rolls the whole merge back, so
// the delete never takes snapshot rows that were not moved.
Status mergeInto(sqlite::Store& db, const domain::Game& winner, const domain::Game& loser) {
  return db.WithTx([&](sqlite::Tx& tx) -> Status {
    auto locs = tx.ListSaveLocations(loser.ID);
    if (!locs) return Fail(Wrap(locs.error(), "list save locations"));
    for (const auto& loc : *locs) {
      domain::SaveLocation copy = loc;
      copy.ID = util::SaveLocationID(winner.ID, loc.Path);
      copy.GameID = winner.ID;
      if (Status s = tx.UpsertSaveLocation(copy); !s)
        return Fail(Wrap(s.error(), "copy save location"));
      auto moved =
          tx.Exec("UPDATE snapshots SET game_id = ?, location_id = ? WHERE location_id = ?",
                  {winner.ID, copy.ID, loc.ID});
      if (!moved) return Fail(Wrap(moved.error(), "move snapshots"));
    }
    auto rest =
        tx.Exec("UPDATE snapshots SET game_id = ? WHERE game_id = ?", {winner.ID, loser.ID});
    if (!rest) return Fail(Wrap(rest.error(), "move snapshots"));

    auto winnerInsts = tx.ListInstallations(winner.ID);
    if (!winnerInsts) return Fail(Wrap(winnerInsts.error(), "list installations"));
    std::set<std::string> roots;
    for (const auto& i : *winnerInsts) roots.insert(i.RootPath);
    auto loserInsts = tx.ListInstallations(loser.ID);
    if (!loserInsts) return Fail(Wrap(loserInsts.error(), "list installations"));
    for (const auto& i : *loserInsts) {
      if (roots.contains(i.RootPath)) continue;  // goes with the loser
      auto r = tx.Exec("UPDATE installations SET game_id = ? WHERE id = ?", {winner.ID, i.ID});
      if (!r) return Fail(Wrap(r.error(), "move installation"));
      roots.insert(i.RootPath);
    }
    // The scan's groups that led to the loser lead to the winner from now on.
    auto keys =
        tx.Exec("UPDATE scan_keys SET game_id = ? WHERE game_id = ?", {winner.ID, loser.ID});
    if (!keys) return Fail(Wrap(keys.error(), "move scan keys"));
    auto del = tx.Exec("DELETE FROM games WHERE id = ?", {loser.ID});
    if (!del) return Fail(Wrap(del.error(), "delete game"));
    return Ok();
  });
}

}  // namespace

bool holdsNested(std::span<const domain::SaveLocation> locs) {
  return locs.size() > 1 && holdsNested(asFolders(locs));
}

std::vector<const domain::SaveLocation*> nestedLocations(
    std::span<const domain::SaveLocation> locs) {
  std::vector<const domain::SaveLocation*> out;
  if (locs.size() <= 1) return out;
  const std::vector<pathCand> cands = asFolders(locs);
  ClaimedSet keep;
  for (const auto& c : dropDescendants(cands)) keep.insert(winpath::Key(c.path));
  for (const auto& l : locs)
    if (!keep.contains(winpath::Key(l.Path))) out.push_back(&l);
  return out;
}

void Service::dedupSaveLocationsPerGame() {
  // Every location in one read (grouped by game); only the games holding
  // several are looked at.
  auto all = db_->ListAllSaveLocations();
  if (!all) return;
  std::vector<std::span<const domain::SaveLocation>> several;
  for (size_t at = 0; at < all->size();) {
    size_t end = at + 1;
    while (end < all->size() && (*all)[end].GameID == (*all)[at].GameID) ++end;
    if (end - at > 1) several.emplace_back(all->data() + at, end - at);
    at = end;
  }
  runBatched(several.size(), kDedupBatchGames, [&](size_t i) {
    pruneNested(db(), several[i]);
    return true;
  });
}

void Service::mergeDuplicatesBySteamAppID() {
  // Only the games of shared ids, in list order: the groups below are those
  // a read of every game would give.
  auto games = db_->ListGamesSharingSteamAppID();
  if (!games) return;
  // Groups in the order of their first game; each keeps list order.
  std::vector<std::vector<const domain::Game*>> groups;
  std::map<int64_t, size_t> groupOf;
  for (const auto& g : *games) {
    if (g.SteamAppID <= 0) continue;
    auto [it, fresh] = groupOf.try_emplace(g.SteamAppID, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&g);
  }

  for (const auto& group : groups) {
    if (group.size() < 2) continue;
    const domain::Game* winner = group[0];
    size_t winnerInsts = installationCount(*db_, winner->ID);
    for (size_t i = 1; i < group.size(); ++i) {
      const domain::Game* g = group[i];
      const size_t n = installationCount(*db_, g->ID);
      const bool better =
          n > winnerInsts || (n == winnerInsts && ((hasBlank(g->Name) && !hasBlank(winner->Name)) ||
                                                   winner->Name.size() < g->Name.size()));
      if (better) {
        winner = g;
        winnerInsts = n;
      }
    }
    const int64_t appID = winner->SteamAppID;
    logging::Info("merging duplicate games by Steam AppID", {{"appid", appID},
                                                             {"winner", winner->Name},
                                                             {"winnerID", winner->ID},
                                                             {"duplicates", group.size() - 1}});
    for (const domain::Game* loser : group) {
      if (loser->ID == winner->ID) continue;
      if (Status s = mergeInto(*db_, *winner, *loser); !s) {
        logging::Warn("merge duplicate game",
                      {{"appid", appID}, {"game", loser->ID}, {"err", s.error()}});
      }
    }
    pruneNested(*db_, winner->ID);

    if (const TitleInfo* t = buildIndex().BySteamID(appID)) {
      const std::string canonical = canonicalKey(t->title);
      if (canonical != winner->Name) {
        if (auto fresh = db_->GetGame(winner->ID)) renameGame(*fresh, canonical);
      }
    }
  }
}

}  // namespace velmorant::match

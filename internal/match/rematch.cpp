// Fixing a game's match by hand: pinning another manifest title (or removing
// the pin) and matching again, adding a save location by hand and forgetting
// one. None of these takes mu_: the store serialises the writes and the
// manifest tables are read-only after their load.
#include "internal/logging/log.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::match {
namespace {

// Locations written by hand survive a rematch; every other kind is rebuilt.
constexpr std::string_view kManualHint = "manual";

}  // namespace

Status Service::RematchGame(std::string_view gameID, std::string_view title) {
  const ManifestIndex& idx = buildIndex();
  auto game = db().GetGame(gameID);
  if (!game) return Fail(game.error());
  if (Status s = db().SetManifestOverride(game->ID, title); !s) return Fail(s.error());
  (void)db().SetMatchMemo(game->ID, {});  // an empty fingerprint never matches: rank again

  if (!title.empty() && title != game->Name) {
    game->Name = std::string(title);
    game->Slug = util::TitleSlug(title);
    if (const TitleInfo* t = idx.Find(title); t && t->entry.Steam && t->entry.Steam->ID > 0)
      game->SteamAppID = t->entry.Steam->ID;
    if (Status s = db().UpsertGame(*game); !s) return Fail(s.error());
  }

  // A location that holds snapshots stays with the game whatever the new
  // title says: its backups are dropped only by the user.
  if (auto locs = db().ListSaveLocations(game->ID)) {
    for (const auto& l : *locs)
      if (l.SourceHint != kManualHint)
        (void)db().DeleteSaveLocationWithoutSnapshots(l.ID);  // best effort
  }

  if (auto paths = matchGame(*game); !paths) return Fail(paths.error());
  return Ok();
}

Result<domain::SaveLocation> Service::AddManualSaveLocation(std::string_view gameID,
                                                            std::string_view path) {
  auto game = db().GetGame(gameID);
  if (!game) return Fail(game.error());
  auto st = fs::Stat(path);
  if (!st) return Fail(st.error());
  const fs::DirTotals totals =
      st->isDir ? saveFolderTotals(path)
                : fs::DirTotals{.bytes = st->size, .files = 1, .newestUnix = st->mtimeSec};
  domain::SaveLocation loc = saveLocationRow(game->ID, path, kManualHint, totals);
  if (Status s = db().UpsertSaveLocation(loc); !s) return Fail(s.error());
  logging::Info("manual save location added", {{"game", game->Name}, {"path", loc.Path}});
  return loc;
}

Status Service::RemoveSaveLocation(std::string_view locationID) {
  return db().DeleteSaveLocation(locationID);
}

}  // namespace velmorant::match

// Resolving a target and backing up the games it names.
#include "internal/backup/layout.h"
#include "internal/clibackup/clibackup.h"
#include "internal/platform/fs/fs.h"
#include "internal/util/clock.h"

namespace velmorant::clibackup {
namespace {

// Save locations on disk; "mtp://" locations (devices) never count.
int64_t countOnDisk(const std::vector<domain::SaveLocation>& locs) {
  // The prefix is tested first, so a device path is never looked up in the file system.
  int64_t n = 0;
  for (const auto& l : locs)
    if (!l.Path.starts_with(backup::kMtpPrefix) && fs::Exists(l.Path)) ++n;
  return n;
}

}  // namespace

// Failures are recorded in the result, not returned apart: r.Error concerns the whole request,
// while the Error of a game leaves the loop to go on with the next one.
RequestResult Run(const Context& ctx, const GameCatalog& store, GameBackup& engine,
                  const std::string& target, const std::string& requestID) {
  RequestResult r{.RequestID = requestID, .Target = target};
  auto finish = [&] {
    r.Finished = ctx.clock().NowUnix();
    return r;
  };

  auto games = Resolve(store, target);
  if (!games) {
    r.Error = games.error().message();
    return finish();
  }
  for (const auto& g : *games) {
    // Checked between games, so a cancelled request keeps the results gathered so far.
    if (ctx.Done()) {
      r.Error = ctx.Err().message();
      break;
    }
    auto locs = store.ListSaveLocations(g.ID);
    if (!locs) {
      r.Games.push_back({.GameID = g.ID, .Name = g.Name, .Error = locs.error().message()});
      continue;
    }
    const int64_t onDisk = countOnDisk(*locs);
    if (onDisk > 0) {
      std::vector<domain::Snapshot> partial;
      // If the backup fails, the count is taken from `partial`, so snapshots made before the error
      // are still reported next to it.
      auto made = engine.BackupGameStrict(ctx, g.ID, std::string(domain::TriggerManual), &partial);
      r.Games.push_back({.GameID = g.ID,
                         .Name = g.Name,
                         .Locations = onDisk,
                         .Created = static_cast<int64_t>(made ? made->size() : partial.size()),
                         .Error = made ? "" : made.error().message()});
    } else if (games->size() == 1) {
      // Only a lone game without folders is an error. Among several it is skipped silently, and if
      // all are skipped Games stays empty, for which Format prints its "nothing to back up" line.
      r.Games.push_back(
          {.GameID = g.ID, .Name = g.Name, .Error = "no save folders found on disk for this game"});
    }
  }
  return finish();
}

}  // namespace velmorant::clibackup

// Bound operations of the snapshot engine: backups of one game or all games,
// deletion of a snapshot, the backup folder in the file manager, restore
// (refused while the game runs, with "restore:progress" events) and save
// migration. Each runs as a task of the application's task group, so that
// shut-down cancels it and waits for it before the database closes.
#include "app/app_run.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/gamerun/monitor.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

// The published services with a snapshot engine, or "база не открыта".
Result<const Services*> backupServices(const std::shared_ptr<const Services>& s) {
  if (!s || !s->backups) return Fail(ErrDBNotOpen);
  return s.get();
}

Result<json> backupGame(const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    auto s = backupServices(services);
    if (!s) return Fail(s.error());
    auto made = (*s)->tasks->Run([&](const Context& ctx) {
      return (*s)->backups->BackupGame(ctx, id, std::string(domain::TriggerManual));
    });
    if (!made) return Fail(made.error());
    return Answer(backup::ToJSON(*made));
  });
}

Result<json> backupAll(const std::shared_ptr<const Services>& services, const Args&) {
  auto s = backupServices(services);
  if (!s) return Fail(s.error());
  auto n = (*s)->tasks->Run([&](const Context& ctx) {
    return (*s)->backups->BackupAll(ctx, std::string(domain::TriggerManual));
  });
  if (!n) return Fail(n.error());
  return Answer(backup::ToJSON(*n));
}

Result<json> deleteSnapshot(const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    auto s = backupServices(services);
    if (!s) return Fail(s.error());
    return NoResult((*s)->backups->DeleteSnapshot(id));
  });
}

Result<json> openBackupFolder(const Facilities& f, const Args&) {
  return NoResult(openInExplorer(*f.desktop, *f.machine(), f.cfg->Snapshot().BackupRoot));
}

// The progress callback of a restore started from the window: each report
// becomes a "restore:progress" event (dropped while there is no framework
// context).
backup::ProgressFunc restoreEmit(const Face& face) {
  return [&face](const backup::RestoreProgress& p) {
    face.emit("restore:progress", json(backup::ToJSON(p)));
  };
}

Result<json> restoreSnapshot(const Face& face, const std::shared_ptr<const Services>& services,
                             const Args& args) {
  return args.With<std::string, bool>([&](const std::string& id, bool force) -> Result<json> {
    auto s = backupServices(services);
    if (!s) return Fail(s.error());
    backup::RunStateFunc runState;
    if ((*s)->run) runState = activeGameOf((*s)->run);
    auto r = (*s)->tasks->Run([&](const Context& ctx) {
      return (*s)->backups->RestoreSnapshot(ctx, id, force, runState, restoreEmit(face));
    });
    if (!r) return Fail(r.error());
    return Answer(backup::ToJSON(*r));
  });
}

Result<json> migrateSave(const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string, std::string, std::string>(
      [&](const std::string& id, const std::string& from, const std::string& to) -> Result<json> {
        auto s = backupServices(services);
        if (!s) return Fail(s.error());
        // The answer says what was copied and which files were left alone
        // because another game's save location holds them.
        backup::MigrateResult result;
        Status st = (*s)->tasks->Run([&](const Context& ctx) {
          return (*s)->backups->MigrateSave(ctx, id, from, to, &result);
        });
        if (!st) return Fail(st.error());
        return Answer(backup::ToJSON(result));
      });
}

const BoundOps kBackupOps({
    {"BackupGame", backupGame},
    {"BackupAll", backupAll},
    {"DeleteSnapshot", deleteSnapshot},
    {"OpenBackupFolder", openBackupFolder},
    {"RestoreSnapshot", restoreSnapshot},
    {"MigrateSave", migrateSave},
});

}  // namespace
}  // namespace velmorant::app

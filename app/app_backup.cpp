// Bound operations of the snapshot engine: backups of one game or all games,
// deletion of a snapshot, the backup folder in the file manager, restore
// (refused while the game runs, with "restore:progress" events) and save
// migration. Each runs with a background context.
#include "app/app.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/webview/bridge.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

// The snapshot engine of the published services, or "база не открыта".
Result<backup::Engine*> engineOf(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  if (!(*s)->bk) return Fail(ErrDBNotOpen);
  return (*s)->bk.get();
}

Result<json> backupGame(App& app, const json& args) {
  auto eng = engineOf(app);
  if (!eng) return Fail(eng.error());
  auto made = (*eng)->BackupGame(Context::Background(), webview::ArgString(args, 0),
                                 std::string(domain::TriggerManual));
  if (!made) return Fail(made.error());
  json out = json::array();
  for (const auto& snap : *made) out.push_back(json(nlohmann::ordered_json(snap)));
  return out;
}

Result<json> backupAll(App& app, const json&) {
  auto eng = engineOf(app);
  if (!eng) return Fail(eng.error());
  auto n = (*eng)->BackupAll(Context::Background(), std::string(domain::TriggerManual));
  if (!n) return Fail(n.error());
  return json(*n);
}

Result<json> deleteSnapshot(App& app, const json& args) {
  auto eng = engineOf(app);
  if (!eng) return Fail(eng.error());
  return NoResult((*eng)->DeleteSnapshot(webview::ArgString(args, 0)));
}

Result<json> openBackupFolder(App& app, const json&) {
  return NoResult(openInExplorer(app, app.cfg->Snapshot().BackupRoot));
}

// The progress callback of a restore started from the window: each report
// becomes a "restore:progress" event (dropped while there is no framework
// context).
backup::ProgressFunc restoreEmit(App& app) {
  return [&app](const backup::RestoreProgress& p) {
    app.emit("restore:progress", json(backup::ToJSON(p)));
  };
}

Result<json> restoreSnapshot(App& app, const json& args) {
  auto eng = engineOf(app);
  if (!eng) return Fail(eng.error());
  auto s = app.need();
  if (!s) return Fail(s.error());
  std::shared_ptr<gamerun::Monitor> run = (*s)->run;
  backup::RunStateFunc runState;
  if (run) {
    runState = [run]() -> std::optional<backup::ActiveGame> {
      gamerun::State st = run->State();
      if (!st.Active()) return std::nullopt;
      return backup::ActiveGame{.ID = st.GameID, .Name = st.GameName};
    };
  }
  auto r = (*eng)->RestoreSnapshot(Context::Background(), webview::ArgString(args, 0),
                                   webview::ArgBool(args, 1), runState, restoreEmit(app));
  if (!r) return Fail(r.error());
  return json(backup::ToJSON(*r));
}

Result<json> migrateSave(App& app, const json& args) {
  auto eng = engineOf(app);
  if (!eng) return Fail(eng.error());
  return NoResult((*eng)->MigrateSave(Context::Background(), webview::ArgString(args, 0),
                                      webview::ArgString(args, 1), webview::ArgString(args, 2)));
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

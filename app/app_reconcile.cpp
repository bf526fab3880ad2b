// Bound operations of the settings page around the backup root: the
// reconcile of the backup root with the database ("reconcile:done" on
// success), and the folder that receives install archives, which must lie
// outside the backup root.
#include <string>

#include "app/app.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/platform/webview/bridge.h"
#include "internal/util/strings.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

inline const Error ErrArchiveInsideBackups =
    Error::Sentinel("папка архива не может быть внутри папки бэкапов сейвов");

Result<json> reconcileBackups(App& app, const json&) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  if (!(*s)->bk) return Fail(ErrDBNotOpen);
  auto r = (*s)->bk->Reconcile(Context::Background());
  if (!r) return Fail(r.error());
  json payload(backup::ToJSON(*r));
  app.emit("reconcile:done", payload);
  return payload;
}

Result<json> setArchiveRoot(App& app, const json& args) {
  std::string path = strutil::TrimSpace(webview::ArgString(args, 0));
  bool refused = app.cfg->Update([&](config::Config& c) {
    if (backup::InsideBackupRoot(path, c.BackupRoot)) return true;
    c.ArchiveRoot = path;
    return false;
  });
  if (refused) return Fail(ErrArchiveInsideBackups);
  return NoResult(config::Save(*app.cfg));
}

const BoundOps kOps{
    {"ReconcileBackups", reconcileBackups},
    {"SetArchiveRoot", setArchiveRoot},
};

}  // namespace
}  // namespace velmorant::app

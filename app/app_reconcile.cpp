// Bound operations of the settings page around the backup root: the
// reconcile of the backup root with the database ("reconcile:done" on
// success), and the folder that receives install archives, which must lie
// outside the backup root.
#include <string>

#include "app/app.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

inline const Error ErrArchiveInsideBackups =
    Error::Sentinel("папка архива не может быть внутри папки бэкапов сейвов");

Result<json> reconcileBackups(App& app, const Args&) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  if (!(*s)->bk) return Fail(ErrDBNotOpen);
  auto r = (*s)->tasks->Run([&](const Context& ctx) { return (*s)->bk->Reconcile(ctx); });
  if (!r) return Fail(r.error());
  json payload(backup::ToJSON(*r));
  app.emit("reconcile:done", payload);
  return payload;
}

Result<json> setArchiveRoot(App& app, const Args& args) {
  auto arg = args.Text(0);
  if (!arg) return Fail(arg.error());
  std::string path = strutil::TrimSpace(*arg);
  bool refused = app.cfg()->Update([&](config::Config& c) {
    if (backup::InsideBackupRoot(path, c.BackupRoot)) return true;
    c.ArchiveRoot = path;
    return false;
  });
  if (refused) return Fail(ErrArchiveInsideBackups);
  return NoResult(config::Save(*app.cfg()));
}

const BoundOps kOps{
    {"ReconcileBackups", reconcileBackups},
    {"SetArchiveRoot", setArchiveRoot},
};

}  // namespace
}  // namespace velmorant::app

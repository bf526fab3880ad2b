// The bound operation of the settings page that reconciles the backup root
// with the database ("reconcile:done" on success).
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

Result<json> reconcileBackups(const Face& face, const Services& s, const Args&) {
  if (!s.backups) return Fail(ErrDBNotOpen);
  auto r = s.tasks->Run([&](const Context& ctx) { return s.backups->Reconcile(ctx); });
  if (!r) return Fail(r.error());
  json payload = Answer(backup::ToJSON(*r));
  face.emit("reconcile:done", payload);
  return payload;
}

const BoundOps kReconcileOps{
    {"ReconcileBackups", reconcileBackups},
};

}  // namespace
}  // namespace velmorant::app

// Bound operations of the backup root: "GetBackupRootUsage" counts the files
// below a folder, "MoveBackupRoot" moves every backup there through the
// snapshot engine and reports its progress as "backuproot:progress".
#include "app/app_backuproot.h"

#include <chrono>
#include <memory>
#include <optional>

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

backup::RelocateProgressFunc relocateEmit(const Face& face, const Clock& clock) {
  // The time of the last sent report sits behind a shared pointer so that the callback can update
  // it and all its copies thin against the same time. `face` and `clock` are held by reference and
  // must outlive the callback.
  auto last = std::make_shared<std::optional<Clock::SteadyTime>>();
  return [&face, &clock, last](const backup::RelocateProgress& p) {
    if (!face.ctx()) return;
    const Clock::SteadyTime now = clock.Steady();
    // A report 99 ms after the last sent one is dropped, one at 100 ms goes out. Dropping leaves
    // `last` as it was, so a steady stream of reports still gets through instead of pushing the
    // limit ahead of itself.
    if (p.Done < p.Total && last->has_value() && now - **last < std::chrono::milliseconds(100)) {
      return;
    }
    *last = now;
    face.emit("backuproot:progress", nlohmann::json(backup::ToJSON(p)));
  };
}

namespace {

using json = nlohmann::json;

Result<json> getBackupRootUsage(const Args& args) {
  // Needs no services, so the count also works before the database is open.
  return args.With<std::string>([](const std::string& path) -> Result<json> {
    return Answer(backup::ToJSON(backup::UsageOf(path)));
  });
}

Result<json> moveBackupRoot(const Face& face, const std::shared_ptr<const Services>& s,
                            const Args& args) {
  return args.With<std::string, bool>([&](const std::string& target,
                                          bool deleteOld) -> Result<json> {
    if (!s || !s->backups) return Fail(ErrDBNotOpen);
    auto r = s->tasks->Run([&](const Context& ctx) {
      // A new callback for each move: the first report of this move is sent however recently an
      // earlier move reported.
      return s->backups->RelocateRoot(ctx, target, deleteOld, relocateEmit(face, SystemClock()));
    });
    if (!r) return Fail(r.error());
    return Answer(backup::ToJSON(*r));
  });
}

const BoundOps kBackupRootOps({
    {"GetBackupRootUsage", getBackupRootUsage},
    {"MoveBackupRoot", moveBackupRoot},
});

}  // namespace
}  // namespace velmorant::app

#include "app/app.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/urihandler/urihandler.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/windows/windows.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/storage/sqlite/store.h"
#include "internal/tray/tray.h"
#include "internal/updater/updater.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

// The object's own operations. Startup and Shutdown are the framework's
// hooks; from the page they do nothing (Startup has already run, and the
// database must not close under a running window).
const BoundOps kAppOps({
    {"Startup", [](App&, const Args&) { return NoResult(); }},
    {"Shutdown", [](App&, const Args&) { return NoResult(); }},
    {"Context",
     [](App& app, const Args&) -> Result<nlohmann::json> {
       if (!app.face().ctx()) return NoResult();
       return nlohmann::json::object();
     }},
});

}  // namespace

App::App(std::shared_ptr<config::Config> c, Options o) : opts_(std::move(o)) {
  ground_ = BuildFacilities(host(std::move(c)));
}

Result<std::shared_ptr<const Services>> App::need() const {
  auto s = services();
  if (!s) return Fail(ErrDBNotOpen);
  return s;
}

ServiceHost App::host(std::shared_ptr<config::Config> cfg) {
  return ServiceHost{.face = face_, .cfg = std::move(cfg), .options = opts_, .published = [this] {
                       return services();
                     }};
}

namespace {

// The start-up reconcile of the backup root with the database: logged, and
// "reconcile:done" only when it imported snapshots or removed dead rows;
// "backup:root-unreachable" when the root is not there.
void startupReconcile(const Face& face, const Services& s, const Context& ctx) {
  s.backups->RemoveRestoreLeftovers();
  s.backups->RemoveMoveLeftovers();
  Result<backup::ReconcileResult> r = s.backups->Reconcile(ctx);
  if (!r) {
    logging::Warn("startup reconcile", {{"err", r.error()}});
    // A root that is away keeps its rows; the user is told why backups
    // will fail until it is back.
    const std::string root = s.cfg->Snapshot().BackupRoot;
    if (Status st = backup::RootReachable(root); !st) {
      face.emit("backup:root-unreachable",
                nlohmann::json{{"root", root}, {"error", st.error().message()}});
    }
    return;
  }
  logging::Info("startup reconcile done", {{"scanned", r->ScannedManifests},
                                           {"imported", r->ImportedSnaps},
                                           {"alreadyKnown", r->AlreadyKnown},
                                           {"createdGames", r->CreatedGames},
                                           {"createdLocations", r->CreatedLocations},
                                           {"orphanZips", r->OrphanZips},
                                           {"orphanManifests", r->OrphanManifests},
                                           {"deadSnapshots", r->DeadSnapshots},
                                           {"refusedArchives", r->RefusedArchives}});
  if (r->ImportedSnaps > 0 || r->DeadSnapshots > 0)
    face.emit("reconcile:done", nlohmann::json(backup::ToJSON(*r)));
}

// How long after start-up the installations are measured: the first scan
// and the page's first requests go first.
constexpr std::chrono::seconds kSizePassDelay{15};

// The unforced size pass a while after start-up: installations without a
// figure of the last day are measured and each figure goes to the page as
// "inst:size".
void startupSizePass(const Face& face, const Services& s, const Context& ctx) {
  if (!ctx.Sleep(kSizePassDelay) || !face.ctx()) return;
  dirsize::Service(s.db.get(), [&face](std::string_view name, const nlohmann::json& payload) {
    face.emit(name, payload);
  }).Run(ctx, /*force=*/false);
}

}  // namespace

void App::Startup(webview::Context& c) {
  if (started_.exchange(true)) return;
  face_.setContext(c.shared_from_this());

  const std::string dbPath = ground_->cfg->Snapshot().DBPath();
  Result<std::unique_ptr<sqlite::Store>> store = [&]() -> Result<std::unique_ptr<sqlite::Store>> {
    Result<std::string> host = fs::HostPath(dbPath);
    if (!host) return Fail(host.error());
    return sqlite::Store::Open(*host);
  }();
  if (!store) {
    logging::Err("open db", {{"err", store.error()}});
    return;
  }

  // Every service over the same store, published once all exist.
  const ServiceHost h = host(ground_->cfg);
  std::shared_ptr<Services> s = BuildServices(h, *ground_, std::move(*store));
  services_.store(s);
  StartServices(h, *s);
  // The rollback files of an earlier self-update go.
  updater::cleanupOldExe();
  // Background tasks: each ends with the group's context.
  s->tasks->Start([this, s](const Context& ctx) {
    startupReconcile(face_, *s, ctx);
    startupTasksDone_.count_down();
  });
  s->deferred->Start([this, s](const Context& ctx) { startupSizePass(face_, *s, ctx); });
  logging::Info("startup complete", {{"version", kAppVersion}});
}

void App::WaitStartupTasks() {
  if (services()) startupTasksDone_.wait();
}

void App::Shutdown() {
  if (!started_.load() || stopped_.exchange(true)) return;
  // Every thread that could use the database ends before it closes; the
  // tray and the devices stop at their place among the services, or alone
  // without them.
  auto s = services();
  StopServices(host(ground_->cfg), s ? *s : *ground_);
}

}  // namespace velmorant::app

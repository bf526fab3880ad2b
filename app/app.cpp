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
       if (!app.ctx()) return NoResult();
       return nlohmann::json::object();
     }},
});

}  // namespace

App::App(std::shared_ptr<config::Config> c, Options o) : cfg_(std::move(c)), opts_(std::move(o)) {
  if (!opts_.launcher) opts_.launcher = desktop::SystemLauncher();
  if (!opts_.processes) opts_.processes = platform::Processes();
  if (!opts_.windows) opts_.windows = platform::Windows();
  if (!opts_.uriHandlers) opts_.uriHandlers = urihandler::System();
  if (!opts_.displaySettings) opts_.displaySettings = platform::display::Settings();
}

Result<std::shared_ptr<const Services>> App::need() const {
  auto s = services();
  if (!s) return Fail(ErrDBNotOpen);
  return s;
}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  if (auto c = ctx()) c->EmitEvent(name, payload);
}

namespace {

// What the service list is handed of the object.
ServiceHost hostOf(App& app) {
  return ServiceHost{.app = app,
                     .cfg = app.cfg(),
                     .options = app.options(),
                     .shellMode = app.shellMode(),
                     .quitTray =
                         [&app] {
                           if (app.tray()) app.tray()->Quit();
                         },
                     .stopDevices = [&app] { app.stopDevices(); }};
}

// The start-up reconcile of the backup root with the database: logged, and
// "reconcile:done" only when it imported snapshots or removed dead rows;
// "backup:root-unreachable" when the root is not there.
void startupReconcile(App& app, const Services& s, const Context& ctx) {
  s.backups->RemoveRestoreLeftovers();
  Result<backup::ReconcileResult> r = s.backups->Reconcile(ctx);
  if (!r) {
    logging::Warn("startup reconcile", {{"err", r.error()}});
    // A root that is away keeps its rows; the user is told why backups
    // will fail until it is back.
    const std::string root = app.cfg()->Snapshot().BackupRoot;
    if (Status st = backup::RootReachable(root); !st) {
      app.emit("backup:root-unreachable",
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
    app.emit("reconcile:done", nlohmann::json(backup::ToJSON(*r)));
}

// How long after start-up the installations are measured: the first scan
// and the page's first requests go first.
constexpr std::chrono::seconds kSizePassDelay{15};

// The unforced size pass a while after start-up: installations without a
// figure of the last day are measured and each figure goes to the page as
// "inst:size".
void startupSizePass(App& app, const Services& s, const Context& ctx) {
  if (!ctx.Sleep(kSizePassDelay) || !app.ctx()) return;
  dirsize::Service(s.db.get(), [&app](std::string_view name, const nlohmann::json& payload) {
    app.emit(name, payload);
  }).Run(ctx, /*force=*/false);
}

}  // namespace

void App::Startup(webview::Context& c) {
  if (started_.exchange(true)) return;
  ctx_.store(c.shared_from_this());

  const std::string dbPath = cfg_->Snapshot().DBPath();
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
  const ServiceHost host = hostOf(*this);
  std::shared_ptr<Services> s = BuildServices(host, std::move(*store));
  services_.store(s);
  StartServices(host, *s);
  cleanupOldExe();
  // Background tasks: each ends with the group's context.
  s->tasks->Start([this, s](const Context& ctx) {
    startupReconcile(*this, *s, ctx);
    startupTasksDone_.count_down();
  });
  s->deferred->Start([this, s](const Context& ctx) { startupSizePass(*this, *s, ctx); });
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
  if (auto s = services()) {
    StopServices(hostOf(*this), *s);
  } else {
    if (tray_) tray_->Quit();
    stopDevices();
  }
}

}  // namespace velmorant::app

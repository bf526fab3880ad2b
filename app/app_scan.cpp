// The library scan (launcher and drive pass, matching, reverse scan, artwork,
// sizes) and the save-side scan, bound to the page.
#include "app/app_scan.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/library/scan.h"
#include "internal/logging/log.h"
#include "internal/match/reverse.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// A scan sets save locations' watch flags: the watcher takes the new folder
// list at once, so a change right after the scan is not missed.
void refreshWatcher(const Services& svc) {
  if (svc.watcher && svc.watcher->IsRunning()) svc.watcher->refreshWatches();
}

// Sends each report of a scan unchanged as a front-end event.
domain::EmitFunc forwardEvent(App& app) {
  return [&app](std::string_view name, const json& payload) { app.emit(name, payload); };
}

const BoundOps kScanOps({
    {"ScanLibrary",
     [](App& app, const Args&) -> Result<json> {
       auto r = ScanLibrary(app);
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"IsScanning", [](App& app, const Args&) -> Result<json> { return Answer(IsScanning(app)); }},
    {"ReverseScanSaves",
     [](App& app, const Args&) -> Result<json> {
       auto r = ReverseScanSaves(app);
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
});

}  // namespace

Result<pipeline::Result> ScanLibrary(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return scanLibrary(app, **s);
}

Result<pipeline::Result> scanLibrary(App& app, const Services& svc) {
  std::unique_lock lock = app.tryScanSlot();
  if (!lock.owns_lock()) return Fail(ErrScanInProgress);
  const domain::EmitFunc scanEmit = forwardEvent(app);
  // Declared after the lock: the closing event is sent before it is released.
  struct Closing {
    App& app;
    const domain::EmitFunc& emit;
    ~Closing() {
      app.setScanning(false);
      emit("scan:state", json{{"scanning", false}});
    }
  } closing{app, scanEmit};
  app.setScanning(true);
  scanEmit("scan:state", json{{"scanning", true}});

  auto r = svc.tasks->Run([&](const Context& ctx) {
    return library::ScanLibrary(
        ctx, {svc.db, app.cfg(), svc.match.get(), svc.meta.get(), svc.tasks.get()}, scanEmit);
  });
  if (r) {
    auto watched = match::watchReconciledLocations(*svc.db);
    if (!watched) {
      logging::Warn("scan: watching reconciled locations", {{"err", watched.error()}});
    } else if (*watched > 0) {
      logging::Info("scan: reconciled locations watched again", {{"count", *watched}});
    }
  }
  refreshWatcher(svc);
  return r;
}

bool IsScanning(const App& app) { return app.scanning(); }

Result<match::ReverseScanResult> ReverseScanSaves(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return reverseScanSaves(app, **s);
}

Result<match::ReverseScanResult> reverseScanSaves(App& app, const Services& svc) {
  auto r = svc.tasks->Run([&](const Context& ctx) {
    return library::ScanSaves(ctx, *svc.match, *svc.meta, forwardEvent(app));
  });
  refreshWatcher(svc);
  return r;
}

}  // namespace velmorant::app

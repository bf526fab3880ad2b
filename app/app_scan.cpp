// The library scan (launcher and drive pass, matching, reverse scan, artwork,
// sizes) and the save-side scan, bound to the page.
#include "app/app_scan.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "internal/logging/log.h"
#include "internal/match/reverse.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Sends each report of a scan unchanged as a front-end event.
domain::EmitFunc forwardEvent(App& app) {
  return [&app](std::string_view name, const json& payload) { app.emit(name, payload); };
}

template <class T>
json toJSON(const T& v) {
  nlohmann::ordered_json j = v;
  return json(j);
}

const BoundOps kOps({
    {"ScanLibrary",
     [](App& app, const Args&) -> Result<json> {
       auto r = ScanLibrary(app);
       if (!r) return Fail(r.error());
       return toJSON(*r);
     }},
    {"IsScanning", [](App& app, const Args&) -> Result<json> { return json(IsScanning(app)); }},
    {"ReverseScanSaves",
     [](App& app, const Args&) -> Result<json> {
       auto r = ReverseScanSaves(app);
       if (!r) return Fail(r.error());
       return toJSON(*r);
     }},
});

}  // namespace

Result<pipeline::Result> ScanLibrary(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return scanLibrary(app, **s);
}

Result<pipeline::Result> scanLibrary(App& app, const Services& svc) {
  std::unique_lock lock(app.scanMu, std::try_to_lock);
  if (!lock.owns_lock()) return Fail(ErrScanInProgress);
  const domain::EmitFunc scanEmit = forwardEvent(app);
  // Declared after the lock: the closing event is sent before it is released.
  struct Closing {
    App& app;
    const domain::EmitFunc& emit;
    ~Closing() {
      app.scanning.store(false);
      emit("scan:state", json{{"scanning", false}});
    }
  } closing{app, scanEmit};
  app.scanning.store(true);
  scanEmit("scan:state", json{{"scanning", true}});

  const Context ctx = svc.tasks->ctx();
  pipeline::Pipeline p = pipeline::New(svc.db.get(), app.cfg, scanEmit);
  auto res = p.Run(ctx);
  if (!res) return Fail(res.error());
  if (Status st = svc.match->MatchAll(ctx, scanEmit); !st)
    logging::Error("match saves", {{"err", st.error()}});
  if (auto r = svc.match->ReverseScan(ctx, scanEmit); !r)
    logging::Error("reverse scan", {{"err", r.error()}});
  svc.meta->EnrichAll(ctx, scanEmit);
  svc.tasks->Start([db = svc.db, scanEmit](const Context& c) {
    dirsize::New(db.get(), scanEmit).Run(c, false);
  });
  return std::move(*res);
}

bool IsScanning(const App& app) { return app.scanning.load(); }

Result<match::ReverseScanResult> ReverseScanSaves(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return reverseScanSaves(app, **s);
}

Result<match::ReverseScanResult> reverseScanSaves(App& app, const Services& svc) {
  const domain::EmitFunc emit = forwardEvent(app);
  const Context ctx = svc.tasks->ctx();
  auto r = svc.match->ReverseScan(ctx, emit);
  if (!r) return Fail(r.error());
  svc.meta->EnrichAll(ctx, emit);
  return r;
}

}  // namespace velmorant::app

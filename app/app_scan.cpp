// The library scan (launcher and drive pass, matching, reverse scan, artwork,
// sizes) and the save-side scan, bound to the page.
#include "app/app_scan.h"

#include <nlohmann/json.hpp>

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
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
domain::EmitFunc forwardEvent(const Face& face) {
  return [&face](std::string_view name, const json& payload) { face.emit(name, payload); };
}

const BoundOps kScanOps({
    {"ScanLibrary",
     [](const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> {
       auto r = ScanLibrary(face, f, s);
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
    {"IsScanning",
     [](const Facilities& f, const Args&) -> Result<json> { return Answer(IsScanning(f)); }},
    {"ReverseScanSaves",
     [](const Face& face, const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       auto r = ReverseScanSaves(face, s);
       if (!r) return Fail(r.error());
       return Answer(*r);
     }},
});

}  // namespace

Result<pipeline::Result> ScanLibrary(const Face& face, const Facilities& f,
                                     const std::shared_ptr<const Services>& s) {
  if (!s) return Fail(ErrDBNotOpen);
  return scanLibrary(face, f, *s);
}

Result<pipeline::Result> scanLibrary(const Face& face, const Facilities& f, const Services& svc) {
  std::unique_lock lock = f.scans->trySlot();
  if (!lock.owns_lock()) return Fail(ErrScanInProgress);
  const domain::EmitFunc scanEmit = forwardEvent(face);
  // Declared after the lock: the closing event is sent before it is released.
  struct Closing {
    ScanState& scans;
    const domain::EmitFunc& emit;
    ~Closing() {
      scans.scanning.store(false);
      emit("scan:state", json{{"scanning", false}});
    }
  } closing{*f.scans, scanEmit};
  f.scans->scanning.store(true);
  scanEmit("scan:state", json{{"scanning", true}});

  auto r = svc.tasks->Run([&](const Context& ctx) {
    return library::ScanLibrary(
        ctx, {svc.db, f.cfg, svc.match.get(), svc.meta.get(), svc.tasks.get(), f.machine},
        scanEmit);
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

bool IsScanning(const Facilities& f) { return f.scans->scanning.load(); }

Result<match::ReverseScanResult> ReverseScanSaves(const Face& face,
                                                  const std::shared_ptr<const Services>& s) {
  if (!s) return Fail(ErrDBNotOpen);
  return reverseScanSaves(face, *s);
}

Result<match::ReverseScanResult> reverseScanSaves(const Face& face, const Services& svc) {
  auto r = svc.tasks->Run([&](const Context& ctx) {
    return library::ScanSaves(ctx, *svc.match, *svc.meta, forwardEvent(face));
  });
  refreshWatcher(svc);
  return r;
}

}  // namespace velmorant::app

// The library scan and the save-side scan of the window, and the background
// tasks a scan leaves running.
//
//   auto r = app::ScanLibrary(face, f, s);  // pipeline, matching, reverse scan, art, sizes
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::pipeline {
struct Result;
}
namespace velmorant::match {
struct ReverseScanResult;
}
namespace velmorant::sqlite {
class Store;
}

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

inline const Error ErrScanInProgress = Error::Sentinel("scan already in progress");

// The whole library scan: "база не открыта" before anything; "scan already in
// progress" when one runs (no event). Otherwise "scan:state" {"scanning":true},
// the pipeline, MatchAll (ERROR "match saves"), ReverseScan (ERROR "reverse
// scan"), EnrichAll, the size pass started in the background, and
// "scan:state" {"scanning":false} on every way out. Blocks for the whole scan.
// The scan's slot and flag are those of `f`, its events go through `face`.
Result<pipeline::Result> ScanLibrary(const Face& face, const Facilities& f,
                                     const std::shared_ptr<const Services>& s);
// The same over `svc` (the published services; tests pass their own).
Result<pipeline::Result> scanLibrary(const Face& face, const Facilities& f, const Services& svc);
// Whether a library scan runs now.
bool IsScanning(const Facilities& f);
// ReverseScan then EnrichAll, events forwarded; without the scan flag.
// "база не открыта" without a database; a failed reverse scan's error.
Result<match::ReverseScanResult> ReverseScanSaves(const Face& face,
                                                  const std::shared_ptr<const Services>& s);
// The same over `svc` (tests pass their own services).
Result<match::ReverseScanResult> reverseScanSaves(const Face& face, const Services& svc);

}  // namespace velmorant::app

// The library scan and the save-side scan of the application object, the
// listing operations, and the background tasks a scan leaves running.
//
//   auto r = app::ScanLibrary(app);    // pipeline, matching, reverse scan, art, sizes
//   auto list = app::ListGames(app);   // views of every game with something on disk or saved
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

class App;
struct Services;

inline const Error ErrScanInProgress = Error::Sentinel("scan already in progress");

// The whole library scan: "база не открыта" before anything; "scan already in
// progress" when one runs (no event). Otherwise "scan:state" {"scanning":true},
// the pipeline, MatchAll (ERROR "match saves"), ReverseScan (ERROR "reverse
// scan"), EnrichAll, the size pass started in the background, and
// "scan:state" {"scanning":false} on every way out. Blocks for the whole scan.
Result<pipeline::Result> ScanLibrary(App& app);
// The same over `svc` (the published services; tests pass their own).
Result<pipeline::Result> scanLibrary(App& app, const Services& svc);
// Whether a library scan runs now.
bool IsScanning(const App& app);
// ReverseScan then EnrichAll, events forwarded; without the scan flag.
// "база не открыта" without a database; a failed reverse scan's error.
Result<match::ReverseScanResult> ReverseScanSaves(App& app);
// The same over `svc` (tests pass their own services).
Result<match::ReverseScanResult> reverseScanSaves(App& app, const Services& svc);

// The library's views (library::ListViews); "база не открыта" without a
// database.
Result<std::vector<domain::GameView>> ListGames(App& app);
// One game's view (ErrNotFound "not found" for an unknown id).
Result<domain::GameView> GetGame(App& app, const std::string& id);
// Sets the game's hidden flag.
Status HideGame(App& app, const std::string& id, bool hidden);

}  // namespace velmorant::app

// The whole library scan in its order: the launcher and drive pass, the
// matching of games to their saves, the save-side (reverse) scan, artwork,
// and the size pass left running on a task group.
//
//   auto r = library::ScanLibrary(ctx, {db, cfg, match, meta, &tasks, machine}, emit);
#pragma once

#include <memory>

#include "internal/domain/domain.h"
#include "internal/platform/machine/machine.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::match {
class Service;
struct ReverseScanResult;
}  // namespace velmorant::match
namespace velmorant::meta {
class Service;
}
namespace velmorant::util {
class TaskGroup;
}

namespace velmorant::library {

// What a whole library scan goes through; none may be null.
struct LibraryServices {
  std::shared_ptr<sqlite::Store> db;
  std::shared_ptr<const config::Config> cfg;
  match::Service* match = nullptr;
  const meta::Service* meta = nullptr;
  util::TaskGroup* tasks = nullptr;  // runs the size pass
  platform::MachineSource machine;   // the machine the launcher and drive pass reads
};

// The launcher and drive pass (pipeline::Pipeline), then MatchAll (a failure
// is logged ERROR "match saves"), ReverseScan (ERROR "reverse scan"),
// EnrichAll, and the size pass started on `svc.tasks` (it keeps the database
// alive and reports through `emit`). Fails only when the pass does. Blocks for
// the whole scan but the size pass.
velmorant::Result<pipeline::Result> ScanLibrary(const Context& ctx, const LibraryServices& svc,
                                                const domain::EmitFunc& emit);

// The save-side scan alone: ReverseScan, then EnrichAll. Fails with the
// reverse scan's error.
velmorant::Result<match::ReverseScanResult> ScanSaves(const Context& ctx, match::Service& match,
                                                      const meta::Service& meta,
                                                      const domain::EmitFunc& emit);

}  // namespace velmorant::library

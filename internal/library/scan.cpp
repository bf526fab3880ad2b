#include "internal/library/scan.h"

#include "internal/logging/log.h"
#include "internal/match/reverse.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/machine/machine.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/util/task_group.h"

namespace velmorant::library {

velmorant::Result<pipeline::Result> ScanLibrary(const Context& ctx, const LibraryServices& svc,
                                                const domain::EmitFunc& emit) {
  // Every pass resolves through one folder cache: a folder searched for
  // another spelling of a missing name (a Steam library without compatdata,
  // asked for each of its games' Proton prefixes) is listed once per scan,
  // not once per game and pass. The size pass, started last, looks afresh.
  platform::FolderCache folders;
  const platform::ResolveScope scope(folders);
  pipeline::Pipeline p(svc.db.get(), svc.cfg, emit);
  auto res = p.Run(ctx, *svc.machine());
  if (!res) return Fail(res.error());
  if (Status st = svc.match->MatchAll(ctx, emit); !st)
    logging::Err("match saves", {{"err", st.error()}});
  if (auto r = svc.match->ReverseScan(ctx, emit); !r)
    logging::Err("reverse scan", {{"err", r.error()}});
  svc.meta->EnrichAll(ctx, emit);
  svc.tasks->Start(
      [db = svc.db, emit](const Context& c) { dirsize::Service(db.get(), emit).Run(c, false); });
  return res;
}

velmorant::Result<match::ReverseScanResult> ScanSaves(const Context& ctx, match::Service& match,
                                                      const meta::Service& meta,
                                                      const domain::EmitFunc& emit) {
  platform::FolderCache folders;  // as in ScanLibrary
  const platform::ResolveScope scope(folders);
  auto r = match.ReverseScan(ctx, emit);
  if (!r) return Fail(r.error());
  meta.EnrichAll(ctx, emit);
  return r;
}

}  // namespace velmorant::library

#include "internal/scan/dirsize/dirsize.h"

#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::dirsize {
namespace {

constexpr int64_t kFreshSeconds = 24 * 60 * 60;

}  // namespace

void Service::Run(const Context& ctx, bool force) const {
  if (!db) return;
  auto all = db->ListAllInstallations();
  if (!all) return;
  const int64_t now = ctx.clock().NowUnix();
  for (const domain::Installation& inst : *all) {
    if (ctx.Done()) return;
    if (!force && inst.InstallDirSizeAt > now - kFreshSeconds && inst.InstallDirSizeBytes > 0)
      continue;
    if (inst.RootPath.empty()) continue;
    if (strutil::HasSuffix(strutil::ToLower(inst.ExePath), domain::NoExeSentinel)) continue;
    const int64_t size = fs::DirSizeAndCount(inst.RootPath).bytes;
    if (Status s = db->UpdateInstallDirSize(inst.ID, size); !s) {
      logging::Warn("dirsize: update", {{"id", inst.ID}, {"err", s.error()}});
      continue;
    }
    if (emit)
      emit("inst:size", nlohmann::json{{"id", inst.ID}, {"gameId", inst.GameID}, {"size", size}});
  }
}

}  // namespace velmorant::dirsize

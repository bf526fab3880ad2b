#include "internal/scan/dirsize/dirsize.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::dirsize {
namespace {

constexpr int64_t kFreshSeconds = 24 * 60 * 60;

// Figures stored per transaction: a commit for every few dozen folders walked
// instead of one per installation; the store is held only while they are
// written, never during the walks.
constexpr size_t kBatchFigures = 64;

struct figure {
  const domain::Installation* inst;
  int64_t size;
};

}  // namespace

void Service::Run(const Context& ctx, bool force) const {
  if (!db) return;
  auto all = db->ListAllInstallations();
  if (!all) return;
  const int64_t now = ctx.clock().NowUnix();
  std::vector<figure> measured;
  std::vector<char> stored;
  // Writes the figures measured so far, then announces those stored.
  auto flush = [&] {
    if (measured.empty()) return;
    stored.assign(measured.size(), 0);
    const Status tx = db->WithTx([&](sqlite::Tx& t) -> Status {
      for (size_t i = 0; i < measured.size(); ++i) {
        if (Status s = t.UpdateInstallDirSize(measured[i].inst->ID, measured[i].size); !s) {
          logging::Warn("dirsize: update", {{"id", measured[i].inst->ID}, {"err", s.error()}});
          continue;
        }
        stored[i] = 1;
      }
      return Ok();
    });
    for (size_t i = 0; i < measured.size(); ++i) {
      const domain::Installation& inst = *measured[i].inst;
      if (!tx) {
        logging::Warn("dirsize: update", {{"id", inst.ID}, {"err", tx.error()}});
        continue;
      }
      if (stored[i] && emit)
        emit("inst:size",
             nlohmann::json{{"id", inst.ID}, {"gameId", inst.GameID}, {"size", measured[i].size}});
    }
    measured.clear();
  };
  for (const domain::Installation& inst : *all) {
    if (ctx.Done()) break;
    if (!force && inst.InstallDirSizeAt > now - kFreshSeconds && inst.InstallDirSizeBytes > 0)
      continue;
    if (inst.RootPath.empty()) continue;
    if (strutil::HasSuffix(strutil::ToLower(inst.ExePath), domain::NoExeSentinel)) continue;
    measured.push_back({&inst, fs::DirSizeAndCount(inst.RootPath).bytes});
    if (measured.size() == kBatchFigures) flush();
  }
  flush();
}

}  // namespace velmorant::dirsize

#include "internal/match/service.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "internal/logging/log.h"
#include "internal/match/batches.h"
#include "internal/match/manifest_blob.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::match {

Service::Service(sqlite::Store* db, std::string_view document, std::string owned,
                 platform::MachineSource machine)
    : db_(db), machine_(std::move(machine)), ownedDocument_(std::move(owned)) {
  document_ = ownedDocument_.empty() ? document : std::string_view(ownedDocument_);
}

namespace {

// The batch transaction running on this thread and the service running it:
// a transaction is valid only on its own thread, so functions other threads
// call at the same time use the store itself.
thread_local const Service* batchOwner = nullptr;
thread_local const sqlite::Tx* batchTx = nullptr;

}  // namespace

const sqlite::Ops& Service::db() const {
  if (batchOwner == this && batchTx) return *batchTx;
  return *db_;
}

size_t detail::NextBatchSteps(size_t steps, size_t first, std::chrono::nanoseconds held) {
  const size_t most = steps > SIZE_MAX / 2 ? SIZE_MAX : std::max<size_t>(steps, 1) * 2;
  size_t next = most;
  if (held.count() > 0) {
    const double fill = static_cast<double>(steps) *
                        static_cast<double>(std::chrono::nanoseconds(kBatchHold).count()) /
                        static_cast<double>(held.count());
    if (fill < static_cast<double>(most)) next = static_cast<size_t>(fill);
  }
  return std::max({next, first, size_t{1}});
}

void Service::runBatched(size_t n, size_t firstSteps, const std::function<bool(size_t)>& step) {
  size_t i = 0;
  size_t steps = std::max<size_t>(firstSteps, 1);
  bool more = true;
  while (more && i < n) {
    const size_t end = n - i > steps ? i + steps : n;
    const size_t begun = i;
    bool ran = false;
    std::chrono::steady_clock::time_point held;
    auto batch = [&] {
      ran = true;
      held = std::chrono::steady_clock::now();
      for (; i < end && more; ++i) more = step(i);
    };
    const Status s = db_->WithTx([&](sqlite::Tx& tx) -> Status {
      batchOwner = this;
      batchTx = &tx;
      batch();
      batchOwner = nullptr;
      batchTx = nullptr;
      return Ok();
    });
    batchOwner = nullptr;
    batchTx = nullptr;
    if (!s) logging::Warn("scan batch", {{"err", s.error()}});
    if (!ran) batch();
    steps = detail::NextBatchSteps(i - begun, firstSteps, std::chrono::steady_clock::now() - held);
  }
}

Service::Service(sqlite::Store* db, platform::MachineSource machine)
    : Service(db, EmbeddedManifest(), {}, std::move(machine)) {}

Service::Service(sqlite::Store* db, std::string document, platform::MachineSource machine)
    : Service(db, {}, std::move(document), std::move(machine)) {}

const ManifestIndex& Service::buildIndex() {
  std::call_once(once_, [this] {
    loadManifest();
    // The manifest is never loaded again: a copy given to the constructor is
    // no longer needed.
    document_ = {};
    ownedDocument_ = std::string();
  });
  return index_;
}

std::string Service::canonicalKey(std::string_view title) {
  const ManifestIndex& idx = buildIndex();
  std::string current(title);
  for (int hop = 0; hop < kMaxAliasHops; ++hop) {
    auto target = idx.AliasOf(current);
    if (!target || target->empty() || *target == current) break;
    current = *target;
  }
  return current;
}

void Service::loadManifest() noexcept {
  index_ = ManifestIndex();
  if (document_.empty()) return;
  try {
    auto decoded = DecodeManifest(document_);
    if (!decoded) {
      logging::Warn("parse ludusavi manifest", {{"err", decoded.error()}});
      return;
    }
    index_ = ManifestIndex::Build(std::move(*decoded));
    // Hand the decoder's scratch memory back to the system: the tables stay
    // for the life of the process, the scratch never comes back into use.
    malloc_trim(0);
    logging::Info("loaded ludusavi manifest",
                  {{"entries", index_.size()}, {"byTokenKeys", index_.TokenKeyCount()}});
  } catch (const std::exception& e) {
    // Out of memory while decoding: the load is not retried, as for a bad document.
    index_ = ManifestIndex();
    logging::Warn("parse ludusavi manifest", {{"err", e.what()}});
  }
}

}  // namespace velmorant::match

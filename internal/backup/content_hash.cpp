/*
 * Hashes a file list by sorting pointers to its records, so the caller's order does not matter
 * while names are distinct, and the list itself is neither copied nor changed.
 */
#include "internal/backup/content_hash.h"

#include <algorithm>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/sha256.h"

namespace velmorant::backup {

std::string ContentHash(std::span<const domain::SnapshotFile> files) {
  std::vector<const domain::SnapshotFile*> sorted;
  sorted.reserve(files.size());
  for (const auto& f : files) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->Rel < b->Rel; });
  util::Sha256 h;
  static constexpr char kZero[1] = {'\0'};
  for (const auto* f : sorted) {
    h.Update(f->Rel);
    // Without the separator, "a" + "bc" and "ab" + "c" would feed the same bytes.
    h.Update(std::string_view(kZero, 1));
    h.Update(f->SHA256);
    h.Update(std::string_view(kZero, 1));
  }
  return h.HexDigest();
}

}  // namespace velmorant::backup

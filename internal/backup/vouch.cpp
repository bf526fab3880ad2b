#include "internal/backup/vouch.h"

#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"

namespace velmorant::backup {

std::optional<std::map<std::string, int64_t>> VouchedSizes(std::string_view archivePath,
                                                           std::string_view contentHash) {
  auto text = fs::ReadFile(ManifestPathFor(archivePath),
                           {.maxBytes = kMaxManifestBytes, .followLink = false});
  if (!text) return std::nullopt;
  auto m = domain::ParseSnapshotManifest(*text);
  if (!m || !m->Files) return std::nullopt;
  std::map<std::string, int64_t> sizes;
  int64_t sum = 0;
  for (const domain::SnapshotFile& f : *m->Files) {
    if (f.Size < 0 || f.SHA256.size() != 64 || !sizes.emplace(f.Rel, f.Size).second) {
      return std::nullopt;
    }
    sum += f.Size;
  }
  if (sum != m->TotalBytes) return std::nullopt;
  if (!contentHash.empty() && computeContentHashFromManifest(m->Files) != contentHash) {
    return std::nullopt;
  }
  return sizes;
}

}  // namespace velmorant::backup

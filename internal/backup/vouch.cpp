/*
 * Turns the manifest beside an archive into a listing of its files, or into std::nullopt when one
 * of the checks fails. Both ways of vouching read it with ReadManifest and check its form with
 * listingOf; they differ in the outside proof, which is a content hash given by the caller or a
 * pass over the archive itself. ReadManifest alone passes on the reason of a failure.
 */
#include "internal/backup/vouch.h"

#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"

namespace velmorant::backup {
namespace {

// The manifest's file list by name, when it names each file once with a
// size and a SHA-256 and its sizes add up to its total.
std::optional<zip::Listing> listingOf(const domain::SnapshotManifest& m) {
  if (!m.Files) return std::nullopt;
  zip::Listing files;
  int64_t sum = 0;
  for (const domain::SnapshotFile& f : *m.Files) {
    // emplace comes last and refuses a name already in the map, so a repeated file ends the
    // listing.
    if (f.Size < 0 || f.SHA256.size() != 64 ||
        !files.emplace(f.Rel, zip::ListedFile{.size = f.Size, .sha256 = f.SHA256, .mtime = f.Mtime})
             .second) {
      return std::nullopt;
    }
    sum += f.Size;
  }
  if (sum != m.TotalBytes) return std::nullopt;
  return files;
}

}  // namespace

Result<domain::SnapshotManifest> ReadManifest(std::string_view manifestPath) {
  auto text = fs::ReadFile(manifestPath, {.maxBytes = kMaxManifestBytes, .followLink = false});
  if (!text) return Fail(text.error());
  return domain::ParseSnapshotManifest(*text);
}

std::optional<zip::Listing> VouchedFiles(std::string_view archivePath,
                                         std::string_view contentHash) {
  if (contentHash.empty()) return std::nullopt;
  auto m = ReadManifest(ManifestPathFor(archivePath));
  if (!m) return std::nullopt;
  // The hash takes in the file list but not the manifest's total, which listingOf checks
  // afterwards.
  if (computeContentHashFromManifest(m->Files) != contentHash) return std::nullopt;
  return listingOf(*m);
}

std::optional<zip::Listing> VouchedByManifestAlone(const Context& ctx,
                                                   std::string_view archivePath) {
  auto m = ReadManifest(ManifestPathFor(archivePath));
  if (!m) return std::nullopt;
  // Done before the costly read of the archive, and needed for it: past this check m->Files is set
  // and may be dereferenced.
  auto files = listingOf(*m);
  if (!files) return std::nullopt;
  if (Status st =
          detail::checkArchiveAgainst(ctx, std::string(archivePath), *m->Files, m->TotalBytes);
      !st) {
    logging::Warn("an archive differs from the manifest beside it",
                  {{"path", std::string(archivePath)}, {"err", st.error()}});
    return std::nullopt;
  }
  return files;
}

}  // namespace velmorant::backup

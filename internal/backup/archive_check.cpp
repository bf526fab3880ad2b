// The check of an archive found in the backup root against the file list of
// its manifest, before the archive is imported as a snapshot.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "internal/backup/tree.h"
#include "internal/domain/domain.h"
#include "internal/util/sha256.h"
#include "internal/zip/zip_read.h"

namespace velmorant::backup::detail {
namespace {

// Reads one entry into a SHA-256, failing once it yields more than `limit`
// bytes (so a lying header or a bomb costs at most the listed size), when
// its data does not match its CRC-32, or with the context's error once it
// ends (a large entry takes seconds).
Result<FileDigest> hashEntry(const Context& ctx, const zip::Archive& zip, zip_uint64_t index,
                             const std::string& name, int64_t limit) {
  util::Sha256 h;
  auto n = zip.StreamEntry(index, name, limit, [&](std::string_view chunk) -> Status {
    if (ctx.Done()) return Fail(ctx.Err());
    h.Update(chunk);
    return Ok();
  });
  if (!n && Is(n.error(), zip::ErrEntryTooLong)) {
    return Fail(Errorf("{} holds more than the {} bytes listed", name, limit));
  }
  if (!n) return Fail(n.error());
  return FileDigest{.sha256 = h.HexDigest(), .bytes = *n};
}

}  // namespace

Status checkArchiveAgainst(const Context& ctx, const std::string& archivePath,
                           const std::vector<domain::SnapshotFile>& files, int64_t totalBytes) {
  std::map<std::string, const domain::SnapshotFile*> listed;
  int64_t sum = 0;
  for (const domain::SnapshotFile& f : files) {
    if (f.Size < 0 || !listed.emplace(f.Rel, &f).second) {
      return Fail(
          Errorf("{}: the list names {} twice or with a negative size", archivePath, f.Rel));
    }
    sum += f.Size;
  }
  if (sum != totalBytes) {
    return Fail(Errorf("{}: the listed sizes add up to {}, not {}", archivePath, sum, totalBytes));
  }

  auto archive = zip::ArchiveFile::Open(archivePath);
  if (!archive) return Fail(archive.error());
  if (Status st = (*archive)->CheckExpansion(static_cast<uint64_t>(sum)); !st) {
    return Fail(Wrapf(st.error(), "{}", archivePath));
  }
  const zip::Archive& zip = (*archive)->zip();
  zip_t* za = zip.get();
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    auto it = listed.find(name);
    if (it == listed.end()) {
      return Fail(Errorf("{}: entry {} is not in the list", archivePath, name));
    }
    // The listed size is what the entry is read up to, however tightly it
    // packs: a list that lies about the bytes fails on their SHA-256.
    auto d = hashEntry(ctx, zip, static_cast<zip_uint64_t>(i), name, it->second->Size);
    if (!d && ctx.Done()) return Fail(ctx.Err());
    if (!d) return Fail(Wrapf(d.error(), "{}", archivePath));
    if (d->bytes != it->second->Size || d->sha256 != it->second->SHA256) {
      return Fail(Errorf("{}: entry {} differs from the list", archivePath, name));
    }
    listed.erase(it);  // a second entry of the same name is then "not in the list"
  }
  if (!listed.empty()) {
    return Fail(
        Errorf("{}: {} listed files are missing from the archive", archivePath, listed.size()));
  }
  return Ok();
}

}  // namespace velmorant::backup::detail

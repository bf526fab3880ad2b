/*
 * Builds and reads back the names that writers and readers of the backup root must agree on.
 * BaseName and IDStamp put the same counter into the file name and the snapshot id, and CounterOf
 * recovers it from an archive's name so that the id can be computed again. These functions work on
 * strings alone and touch no disk.
 */
#include "internal/backup/layout.h"

#include <fmt/format.h>

#include <ctime>

#include "internal/platform/winpath/winpath.h"
#include "internal/util/ids.h"
#include "internal/util/numbers.h"

namespace velmorant::backup {

// The path is hashed byte for byte, so another letter case of the same folder gives another hash.
std::string shortHash(std::string_view locationPath) {
  return util::SHA1Hex(locationPath).substr(0, 8);
}

std::string RestoreTempName(std::string_view fileName) {
  // The suffix takes 14 bytes, so names up to 241 bytes keep their own text; a longer one becomes
  // 4 + 16 + 14 = 34 bytes.
  if (fileName.size() + kRestoreTempSuffix.size() <= kMaxNameBytes)
    return fmt::format("{}{}", fileName, kRestoreTempSuffix);
  return fmt::format(".vt-{}{}", util::SHA1Hex(fileName).substr(0, 16), kRestoreTempSuffix);
}

std::string BaseName(std::string_view stamp, std::string_view hash, int counter) {
  if (counter <= 1) return fmt::format("{}__{}", stamp, hash);
  return fmt::format("{}__{}-{}", stamp, hash, counter);
}

std::string IDStamp(std::string_view stamp, int counter) {
  if (counter <= 1) return std::string(stamp);
  return fmt::format("{}-{}", stamp, counter);
}

int CounterOf(std::string_view archiveName, std::string_view stamp) {
  std::string prefix = fmt::format("{}__", stamp);
  if (!archiveName.starts_with(prefix)) return 1;
  std::string_view rest = archiveName.substr(prefix.size());
  size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos) rest = rest.substr(0, dot);
  size_t dash = rest.rfind('-');
  // At most six digits may follow the dash, so the value fits an int. "1a2b3c4d-3" has its dash at
  // 8 and size 10, and gives 3.
  if (dash == std::string_view::npos || dash + 1 == rest.size() || rest.size() - dash > 7) return 1;
  const std::optional<uint32_t> n = strutil::ParseUint<uint32_t>(rest.substr(dash + 1));
  return n && *n >= 2 ? static_cast<int>(*n) : 1;
}

bool IsArchiveTempName(std::string_view name) {
  // The strict comparison rejects a bare ".zip.tmp", which has no base name.
  return name.size() > kArchiveExt.size() + kArchiveTempSuffix.size() &&
         name.ends_with(fmt::format("{}{}", kArchiveExt, kArchiveTempSuffix));
}

std::string snapshotID(std::string_view gameID, std::string_view locationID, std::string_view stamp,
                       std::string_view contentHash) {
  std::string key = fmt::format("{}|{}|{}|{}", gameID, locationID, stamp, contentHash);
  return fmt::format("snap_{}", util::SHA1Hex(key).substr(0, 16));
}

std::string GameFolder(std::string_view backupRoot, std::string_view gameName) {
  return winpath::Join(backupRoot, util::Slug(gameName));
}

bool InsideBackupRoot(std::string_view path, std::string_view backupRoot) {
  if (path.empty() || backupRoot.empty()) return false;
  return winpath::IsWithin(path, backupRoot, {.clean = true});
}

std::string ManifestPathFor(std::string_view archivePath) {
  std::string p(archivePath);
  if (p.ends_with(kArchiveExt)) p.resize(p.size() - kArchiveExt.size());
  return p + std::string(kManifestExt);
}

}  // namespace velmorant::backup

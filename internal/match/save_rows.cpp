#include "internal/match/save_rows.h"

#include "internal/backup/layout.h"
#include "internal/match/save_paths.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::match {

fs::DirTotals saveFolderTotals(std::string_view folder) {
  return fs::DirSizeAndCount(folder, backup::IsRestoreTempName);
}

std::optional<fs::DirTotals> measurePath(std::string_view path) {
  auto st = fs::Stat(path);
  if (!st) return std::nullopt;
  if (st->isDir) return saveFolderTotals(path);
  if (backup::IsRestoreTempName(st->name)) return fs::DirTotals{};
  return fs::DirTotals{.bytes = st->size, .files = 1, .newestUnix = st->mtimeSec};
}

std::optional<fs::DirTotals> measurePath(const pathCand& cand) {
  // A folder that vanished since it was found measures as zeros, which every
  // caller passes over as it does a path that cannot be queried.
  if (cand.isDir) return saveFolderTotals(cand.path);
  return measurePath(cand.path);
}

domain::SaveLocation saveLocationRow(std::string_view gameID, std::string_view path,
                                     std::string_view hint, const fs::DirTotals& totals,
                                     std::string_view kind) {
  return domain::SaveLocation{.ID = util::SaveLocationID(gameID, path),
                              .GameID = std::string(gameID),
                              .Path = std::string(path),
                              .Kind = kind.empty() ? classifySaveKind(path) : std::string(kind),
                              .SourceHint = std::string(hint),
                              .SizeBytes = totals.bytes,
                              .FileCount = totals.files,
                              .Mtime = totals.newestUnix,
                              .WatchEnabled = true};
}

Result<bool> storeLocation(const sqlite::Ops& db, domain::SaveLocation row) {
  auto locs = db.ListSaveLocations(row.GameID);
  if (!locs) return Fail(locs.error());
  const std::string key = winpath::Key(row.Path);
  for (const domain::SaveLocation& l : *locs) {
    const std::string have = winpath::Key(l.Path);
    if (winpath::IsWithin(key, have, {.self = false}))
      return false;  // the de-duplication would drop it
    if (have != key) continue;
    // The stored row keeps who found it and what the user set; only the
    // measurements follow the disk.
    domain::SaveLocation kept = l;
    kept.SizeBytes = row.SizeBytes;
    kept.FileCount = row.FileCount;
    kept.Mtime = row.Mtime;
    if (kept == l) return true;  // unchanged: no write
    row = std::move(kept);
    break;
  }
  if (Status s = db.UpsertSaveLocation(row); !s) return Fail(s.error());
  return true;
}

}  // namespace velmorant::match

#include "internal/match/save_rows.h"

#include "internal/match/save_paths.h"
#include "internal/platform/fs/fs.h"
#include "internal/util/ids.h"

namespace velmorant::match {

std::optional<util::DirTotals> measurePath(std::string_view path) {
  auto st = fs::Stat(path);
  if (!st) return std::nullopt;
  if (st->isDir) return util::DirSizeAndCount(path);
  return util::DirTotals{.bytes = st->size, .files = 1, .newestUnix = st->mtimeSec};
}

domain::SaveLocation saveLocationRow(std::string_view gameID, std::string_view path,
                                     std::string_view hint, const util::DirTotals& totals,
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

}  // namespace velmorant::match

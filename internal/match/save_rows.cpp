#include "internal/match/save_rows.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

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

namespace {

// Fewer matched files than this in a folder larger than kFileGroupParentBytes
// stay single-file locations; otherwise the folder is taken.
constexpr size_t kFileGroupMinFiles = 5;
constexpr int64_t kFileGroupParentBytes = 10'485'760;

}  // namespace

bool isPattern(std::string_view tmpl, std::string_view rendered) {
  return tmpl.find_first_of("*?[") != std::string_view::npos ||
         rendered.find_first_of("*?") != std::string_view::npos;
}

std::vector<pathCand> templateCandidates(bool pattern, std::vector<pathCand> found,
                                         const ClaimedSet* claimed) {
  if (!pattern) return found;
  std::vector<pathCand> out;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::unordered_map<std::string, size_t> groupOf;
  for (pathCand& c : found) {
    if (c.isDir) {
      out.push_back(std::move(c));
      continue;
    }
    std::string parent = winpath::Dir(c.path);
    auto [it, fresh] = groupOf.try_emplace(winpath::Key(parent), groups.size());
    if (fresh) groups.push_back({std::move(parent), {}});
    groups[it->second].second.push_back(std::move(c.path));
  }
  for (auto& [parent, files] : groups) {
    bool single = false;
    if (files.size() < kFileGroupMinFiles) {
      const auto isClaimed = [&](const std::string& p) {
        return claimed->contains(winpath::Key(p));
      };
      if (claimed && isClaimed(parent)) {
        single = false;
      } else if (claimed && std::all_of(files.begin(), files.end(), isClaimed)) {
        single = true;
      } else {
        single = fs::DirSizeAndCount(parent).bytes > kFileGroupParentBytes;
      }
    }
    if (single) {
      for (std::string& f : files) out.push_back({std::move(f), false});
    } else {
      out.push_back({std::move(parent), true});
    }
  }
  return out;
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

namespace {

// Whether a snapshot row points at the location; a failed read counts as
// yes, so that nothing is replaced on a guess.
bool holdsSnapshots(const sqlite::Ops& db, const domain::SaveLocation& l) {
  auto n = db.CountSnapshots(l.ID);
  return !n || *n > 0;
}

// storeLocation of the row `make` gives for `path`, measured `totals`,
// against the game's rows `stored`: the row is made only for a path new to
// the game.
template <typename MakeRow>
Result<bool> storeAgainst(const sqlite::Ops& db, std::string_view path, const fs::DirTotals& totals,
                          bool watch, const MakeRow& make,
                          std::vector<domain::SaveLocation>& stored) {
  const std::string key = winpath::Key(path);
  // The stored row that stands for what the scan found is confirmed by it
  // and watched again, as a row of the found path itself is below.
  auto confirm = [&](domain::SaveLocation& l) -> Result<bool> {
    if (!watch || l.WatchEnabled) return false;
    domain::SaveLocation kept = l;
    kept.WatchEnabled = true;
    if (Status s = db.UpsertSaveLocation(kept); !s) return Fail(s.error());
    l = std::move(kept);
    return false;
  };
  for (domain::SaveLocation& l : stored) {
    const std::string have = winpath::Key(l.Path);
    // The de-duplication would drop the found path for the stored parent.
    if (winpath::IsWithin(key, have, {.self = false})) return confirm(l);
    // A folder around a location that holds snapshots would replace it in
    // the de-duplication; the location with the backups is kept instead.
    if (winpath::IsWithin(have, key, {.self = false}) && holdsSnapshots(db, l)) return confirm(l);
    if (have != key) continue;
    // The stored row keeps who found it; the measurements follow the disk,
    // and a location the scan confirms is watched again (one that reconcile
    // brought back after a database loss starts unwatched, and nothing else
    // would ever switch it on).
    domain::SaveLocation kept = l;
    kept.SizeBytes = totals.bytes;
    kept.FileCount = totals.files;
    kept.Mtime = totals.newestUnix;
    kept.WatchEnabled = kept.WatchEnabled || watch;
    if (kept == l) return true;  // unchanged: no write
    if (Status s = db.UpsertSaveLocation(kept); !s) return Fail(s.error());
    l = std::move(kept);
    return true;
  }
  domain::SaveLocation row = make();
  if (Status s = db.UpsertSaveLocation(row); !s) return Fail(s.error());
  auto at = std::upper_bound(
      stored.begin(), stored.end(), row.Path,
      [](const std::string& p, const domain::SaveLocation& l) { return p < l.Path; });
  stored.insert(at, std::move(row));
  return true;
}

}  // namespace

Result<bool> storeLocation(const sqlite::Ops& db, domain::SaveLocation row) {
  auto locs = db.ListSaveLocations(row.GameID);
  if (!locs) return Fail(locs.error());
  return storeLocation(db, std::move(row), *locs);
}

Result<bool> storeLocation(const sqlite::Ops& db, domain::SaveLocation row,
                           std::vector<domain::SaveLocation>& stored) {
  const fs::DirTotals totals{
      .bytes = row.SizeBytes, .files = row.FileCount, .newestUnix = row.Mtime};
  const std::string path = row.Path;
  const bool watch = row.WatchEnabled;
  return storeAgainst(
      db, path, totals, watch, [&] { return std::move(row); }, stored);
}

Result<int64_t> watchReconciledLocations(const sqlite::Ops& db) {
  auto locs = db.ListAllSaveLocations();
  if (!locs) return Fail(locs.error());
  int64_t switched = 0;
  for (domain::SaveLocation& l : *locs) {
    if (l.WatchEnabled || l.SourceHint != domain::SourceHintReconciled || !fs::Exists(l.Path))
      continue;
    l.WatchEnabled = true;
    if (Status s = db.UpsertSaveLocation(l); !s) return Fail(s.error());
    switched++;
  }
  return switched;
}

Result<bool> storeLocation(const sqlite::Ops& db, std::string_view gameID, std::string_view path,
                           std::string_view hint, const fs::DirTotals& totals,
                           std::vector<domain::SaveLocation>& stored) {
  return storeAgainst(
      db, path, totals, true, [&] { return saveLocationRow(gameID, path, hint, totals); }, stored);
}

}  // namespace velmorant::match

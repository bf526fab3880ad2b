// Queries of table snapshots, and moving archive paths to a new backup root.
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"
#include "internal/util/strings.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

// One archive path to rewrite.
struct upd {
  std::string id;
  std::string path;
};

}  // namespace

Status Ops::InsertSnapshot(const domain::Snapshot& n) const {
  return Access::Run(*this, [&](Conn& c) { return detail::InsertRow(c, n); });
}

Status Ops::DeleteSnapshot(std::string_view id) const {
  return Access::Run(
      *this, [&](Conn& c) { return detail::Exec(c, "DELETE FROM snapshots WHERE id = ?", id); });
}

Result<domain::Snapshot> Ops::GetSnapshot(std::string_view id) const {
  static const std::string kSql = detail::SelectFrom<domain::Snapshot>("WHERE id = ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Snapshot>(c, kSql, detail::Scan<domain::Snapshot>, id);
  });
}

Result<std::vector<domain::Snapshot>> Ops::ListSnapshots(std::string_view gameID) const {
  static const std::string kSql = detail::SelectFrom<domain::Snapshot>(
      "WHERE game_id = ? ORDER BY created_at DESC, rowid DESC");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Snapshot>(c, kSql, detail::Scan<domain::Snapshot>, gameID);
  });
}

Result<std::vector<domain::Snapshot>> Ops::ListAllSnapshots() const {
  static const std::string kSql =
      detail::SelectFrom<domain::Snapshot>("ORDER BY game_id, created_at DESC, rowid DESC");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Snapshot>(c, kSql, detail::Scan<domain::Snapshot>);
  });
}

Result<std::string> Ops::LatestSnapshotHash(std::string_view gameID,
                                            std::string_view locationID) const {
  return Access::Run(*this, [&](Conn& c) -> Result<std::string> {
    Result<std::string> h = detail::QueryOne<std::string>(
        c,
        "SELECT content_hash FROM snapshots WHERE game_id = ? AND location_id = ? "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1",
        [](const rowScanner& s) { return s.Text(0); }, gameID, locationID);
    if (!h && Is(h.error(), ErrNotFound)) return std::string();
    return h;
  });
}

Result<int64_t> Ops::CountSnapshots(std::string_view locationID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<int64_t>(
        c, "SELECT COUNT(*) FROM snapshots WHERE location_id = ?",
        [](const rowScanner& s) { return s.Int(0); }, locationID);
  });
}

Result<std::vector<domain::Snapshot>> Ops::OldestSnapshots(std::string_view locationID,
                                                           int64_t n) const {
  // The engine reads a negative LIMIT as "no limit"; a retention pass that
  // computed a negative count must get nothing to delete, not everything.
  if (n <= 0) return std::vector<domain::Snapshot>{};
  static const std::string kSql = detail::SelectFrom<domain::Snapshot>(
      "WHERE location_id = ? ORDER BY created_at ASC, rowid ASC LIMIT ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Snapshot>(c, kSql, detail::Scan<domain::Snapshot>, locationID,
                                              n);
  });
}

Result<int64_t> Ops::RebaseSnapshotPaths(std::string_view oldRoot, std::string_view newRoot) const {
  // Every trailing separator goes, a drive root's too ("C:\" -> "C:"), so
  // that the rest of a path always begins with its own separator.
  const std::string oldR = winpath::TrimTrailingSeparators(oldRoot, winpath::Root::Drop);
  const std::string newR = winpath::TrimTrailingSeparators(newRoot, winpath::Root::Drop);
  if (oldR.empty()) return Fail(ErrEmptyOldRoot);
  return Access::Run(*this, [&](Conn& c) -> Result<int64_t> {
    int64_t count = 0;
    Status s = detail::InTransaction(c, [&]() -> Status {
      // Every row is read before the first update, so no cursor is open
      // while the rows are written.
      Result<std::vector<upd>> rows = detail::QueryAll<upd>(
          c, "SELECT id, archive_path FROM snapshots ORDER BY rowid", [](const rowScanner& st) {
            return upd{st.Text(0), st.Text(1)};
          });
      if (!rows) return Fail(rows.error());
      std::vector<upd> pairs;
      for (upd& r : *rows) {
        const std::string& p = r.path;
        // The old root matches without regard to case or to which separator a
        // path uses ("D:/Backup/x.zip" lies under "D:\Backup").
        if (!winpath::IsWithin(p, oldR, {.self = false})) continue;
        pairs.push_back(upd{std::move(r.id), newR + p.substr(oldR.size())});
      }
      for (const upd& u : pairs) {
        if (Status e =
                detail::Exec(c, "UPDATE snapshots SET archive_path = ? WHERE id = ?", u.path, u.id);
            !e) {
          return e;
        }
      }
      count = int64_t(pairs.size());
      return Ok();
    });
    if (!s) return Fail(s.error());
    return count;
  });
}

}  // namespace velmorant::sqlite

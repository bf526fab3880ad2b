// Queries of table play_sessions.
#include <algorithm>

#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

// The longest duration given to a session that a previous run left open.
constexpr int64_t kMaxDanglingSeconds = 4 * 60 * 60;
// Used by ListSessions when the caller's limit is zero or negative.
constexpr int64_t kDefaultSessionLimit = 50;

// An open session found by CloseDanglingSessions.
struct rec {
  std::string id;
  int64_t startedAt;
};

}  // namespace

Status Ops::InsertSession(const domain::PlaySession& p) const {
  return Access::Run(*this, [&](Conn& c) { return detail::InsertRow(c, p); });
}

// Both values are stored as given; the duration is not worked out from started_at.
Status Ops::CloseSession(std::string_view id, int64_t endedAt, int64_t durationSeconds) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c,
                        "UPDATE play_sessions SET ended_at = ?, duration_seconds = ? WHERE id = ?",
                        endedAt, durationSeconds, id);
  });
}

Result<std::vector<domain::PlaySession>> Ops::ListSessions(std::string_view gameID,
                                                           int64_t limit) const {
  // Needed because SQLite reads a negative LIMIT as no limit, and zero would return nothing.
  if (limit <= 0) limit = kDefaultSessionLimit;
  static const std::string kSql = detail::SelectFrom<domain::PlaySession>(
      "WHERE game_id = ? ORDER BY started_at DESC, rowid DESC LIMIT ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::PlaySession>(c, kSql, detail::Scan<domain::PlaySession>, gameID,
                                                 limit);
  });
}

// Collects the open sessions in a list first and then updates them one by one, so no read is in
// progress while the table is written. The first failing update ends the pass with its error.
Status Ops::CloseDanglingSessions(int64_t now) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    Result<std::vector<rec>> open = detail::QueryAll<rec>(
        c, "SELECT id, started_at FROM play_sessions WHERE ended_at IS NULL ORDER BY rowid",
        [](const rowScanner& s) {
          return rec{s.Text(0), s.Int(1)};
        });
    if (!open) return Fail(open.error());
    for (const rec& r : *open) {
      // With a start of 1000 and now = 101000, d is cut to 14400 and the session ends at 15400. If
      // the clock went back to 900, d is 0 and it ends at 1000. The end is always start plus d, so
      // the two stored values agree.
      int64_t d = std::clamp<int64_t>(now - r.startedAt, 0, kMaxDanglingSeconds);
      if (Status s = detail::Exec(
              c, "UPDATE play_sessions SET ended_at = ?, duration_seconds = ? WHERE id = ?",
              r.startedAt + d, d, r.id);
          !s) {
        return s;
      }
    }
    return Ok();
  });
}

}  // namespace velmorant::sqlite

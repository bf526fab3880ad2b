// Queries of tables save_locations and game_overrides.
#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

}  // namespace

// The conflict target is id alone. A stored id gets its path, kind, sizes and flags replaced,
// keeps its game_id, and is left untouched when nothing differs. A new id with a game_id and path
// that another row already holds breaks UNIQUE(game_id, path) and fails instead of updating that
// row.
Status Ops::UpsertSaveLocation(const domain::SaveLocation& l) const {
  return Access::Run(*this, [&](Conn& c) { return detail::InsertRow(c, l); });
}

// The order is total, because no two rows of one game can share a path.
Result<std::vector<domain::SaveLocation>> Ops::ListSaveLocations(std::string_view gameID) const {
  static const std::string kSql =
      detail::SelectFrom<domain::SaveLocation>("WHERE game_id = ? ORDER BY path");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::SaveLocation>(c, kSql, detail::Scan<domain::SaveLocation>,
                                                  gameID);
  });
}

Result<std::vector<domain::SaveLocation>> Ops::ListAllSaveLocations() const {
  static const std::string kSql =
      detail::SelectFrom<domain::SaveLocation>("ORDER BY game_id, path");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::SaveLocation>(c, kSql, detail::Scan<domain::SaveLocation>);
  });
}

Result<std::vector<SavePath>> Ops::ListAllSavePaths() const {
  return Access::Run(*this, [&](Conn& c) {
    // The reader takes columns by position, so 0 and 1 must follow the order of this SELECT.
    return detail::QueryAll<SavePath>(
        c, "SELECT game_id, path FROM save_locations ORDER BY game_id, path",
        [](const rowScanner& s) { return SavePath{.GameID = s.Text(0), .Path = s.Text(1)}; });
  });
}

Result<domain::SaveLocation> Ops::GetSaveLocation(std::string_view id) const {
  static const std::string kSql = detail::SelectFrom<domain::SaveLocation>("WHERE id = ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::SaveLocation>(c, kSql, detail::Scan<domain::SaveLocation>, id);
  });
}

Status Ops::DeleteSaveLocation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM save_locations WHERE id = ?", id);
  });
}

Result<bool> Ops::DeleteSaveLocationWithoutSnapshots(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) -> Result<bool> {
    // The check and the delete are one statement, so no snapshot can be added between them. The id
    // is passed twice, once for each placeholder.
    Status s = detail::Exec(c,
                            "DELETE FROM save_locations WHERE id = ? AND NOT EXISTS "
                            "(SELECT 1 FROM snapshots WHERE location_id = ?)",
                            id, id);
    if (!s) return Fail(s.error());
    // False covers two cases: there is no such location, or it still has snapshots. The count
    // belongs to the last statement, so it is read on the same connection before anything else
    // runs.
    return c.Changes() > 0;
  });
}

Result<std::string> Ops::GetManifestOverride(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) -> Result<std::string> {
    Result<std::string> key = detail::QueryOne<std::string>(
        c, "SELECT COALESCE(manifest_key, '') FROM game_overrides WHERE game_id = ?",
        [](const rowScanner& s) { return s.Text(0); }, gameID);
    // A missing row, a NULL key and an empty key all come back as an empty string; other errors
    // pass through.
    if (!key && Is(key.error(), ErrNotFound)) return std::string();
    return key;
  });
}

Result<std::vector<std::pair<std::string, std::string>>> Ops::ListManifestOverrides() const {
  return Access::Run(*this, [&](Conn& c) {
    // The filter leaves out the rows that GetManifestOverride would report as empty.
    return detail::QueryAll<std::pair<std::string, std::string>>(
        c,
        "SELECT game_id, manifest_key FROM game_overrides "
        "WHERE manifest_key IS NOT NULL AND manifest_key != ''",
        [](const rowScanner& s) {
          return std::pair{s.Text(0), s.Text(1)};
        });
  });
}

Status Ops::SetManifestOverride(std::string_view gameID, std::string_view key) const {
  return Access::Run(*this, [&](Conn& c) {
    // An empty key clears the override by removing the row, after which GetManifestOverride
    // returns an empty string.
    if (key.empty()) return detail::Exec(c, "DELETE FROM game_overrides WHERE game_id = ?", gameID);
    // game_id is the primary key, so a game has at most one override and a second call replaces
    // its key and time.
    return detail::Exec(c, R"(INSERT INTO game_overrides (game_id, manifest_key, updated_at)
VALUES (?, ?, ?)
ON CONFLICT(game_id) DO UPDATE SET manifest_key = excluded.manifest_key, updated_at = excluded.updated_at)",
                        gameID, key, Access::Now(*this));
  });
}

}  // namespace velmorant::sqlite

// Queries of tables save_locations and game_overrides.
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

#define SAVE_COLS                                                                       \
  "id, game_id, path, kind, COALESCE(source_hint, ''), size_bytes, file_count, mtime, " \
  "watch_enabled, is_junction, COALESCE(junction_target, '')"

domain::SaveLocation scanSaveLocation(const rowScanner& s) {
  domain::SaveLocation l;
  l.ID = s.Text(0);
  l.GameID = s.Text(1);
  l.Path = s.Text(2);
  l.Kind = s.Text(3);
  l.SourceHint = s.Text(4);
  l.SizeBytes = s.Int(5);
  l.FileCount = s.Int(6);
  l.Mtime = s.Int(7);
  l.WatchEnabled = s.Bool(8);
  l.IsJunction = s.Bool(9);
  l.JunctionTarget = s.Text(10);
  return l;
}

}  // namespace

Status Ops::UpsertSaveLocation(const domain::SaveLocation& l) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, R"(INSERT INTO save_locations (id, game_id, path, kind, source_hint,
  size_bytes, file_count, mtime, watch_enabled, is_junction, junction_target)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  path = excluded.path,
  kind = excluded.kind,
  source_hint = excluded.source_hint,
  size_bytes = excluded.size_bytes,
  file_count = excluded.file_count,
  mtime = excluded.mtime,
  watch_enabled = excluded.watch_enabled,
  is_junction = excluded.is_junction,
  junction_target = excluded.junction_target
WHERE save_locations.path IS NOT excluded.path OR save_locations.kind IS NOT excluded.kind
  OR save_locations.source_hint IS NOT excluded.source_hint
  OR save_locations.size_bytes IS NOT excluded.size_bytes
  OR save_locations.file_count IS NOT excluded.file_count
  OR save_locations.mtime IS NOT excluded.mtime
  OR save_locations.watch_enabled IS NOT excluded.watch_enabled
  OR save_locations.is_junction IS NOT excluded.is_junction
  OR save_locations.junction_target IS NOT excluded.junction_target)",
                        l.ID, l.GameID, l.Path, l.Kind, l.SourceHint, l.SizeBytes, l.FileCount,
                        l.Mtime, l.WatchEnabled, l.IsJunction, l.JunctionTarget);
  });
}

Result<std::vector<domain::SaveLocation>> Ops::ListSaveLocations(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::SaveLocation>(
        c, "SELECT " SAVE_COLS " FROM save_locations WHERE game_id = ? ORDER BY path",
        scanSaveLocation, gameID);
  });
}

Result<std::vector<domain::SaveLocation>> Ops::ListAllSaveLocations() const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::SaveLocation>(
        c, "SELECT " SAVE_COLS " FROM save_locations ORDER BY game_id, path", scanSaveLocation);
  });
}

Result<domain::SaveLocation> Ops::GetSaveLocation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::SaveLocation>(
        c, "SELECT " SAVE_COLS " FROM save_locations WHERE id = ?", scanSaveLocation, id);
  });
}

Status Ops::DeleteSaveLocation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM save_locations WHERE id = ?", id);
  });
}

Result<std::string> Ops::GetManifestOverride(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) -> Result<std::string> {
    Result<std::string> key = detail::QueryOne<std::string>(
        c, "SELECT COALESCE(manifest_key, '') FROM game_overrides WHERE game_id = ?",
        [](const rowScanner& s) { return s.Text(0); }, gameID);
    if (!key && Is(key.error(), ErrNotFound)) return std::string();
    return key;
  });
}

Status Ops::SetManifestOverride(std::string_view gameID, std::string_view key) const {
  return Access::Run(*this, [&](Conn& c) {
    if (key.empty()) return detail::Exec(c, "DELETE FROM game_overrides WHERE game_id = ?", gameID);
    return detail::Exec(c, R"(INSERT INTO game_overrides (game_id, manifest_key, updated_at)
VALUES (?, ?, ?)
ON CONFLICT(game_id) DO UPDATE SET manifest_key = excluded.manifest_key, updated_at = excluded.updated_at)",
                        gameID, key, Access::Now(*this));
  });
}

}  // namespace velmorant::sqlite

// Queries of table installations.
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

#define INST_COLS                                                           \
  "id, game_id, source, COALESCE(source_app_id, ''), root_path, exe_path, " \
  "COALESCE(size_bytes, 0), last_seen_at, COALESCE(launch_uri, ''), "       \
  "COALESCE(install_dir_size_bytes, 0), COALESCE(install_dir_size_at, 0)"

domain::Installation scanInstallation(const rowScanner& s) {
  domain::Installation i;
  i.ID = s.Text(0);
  i.GameID = s.Text(1);
  i.Source = s.Text(2);
  i.SourceAppID = s.Text(3);
  i.RootPath = s.Text(4);
  i.ExePath = s.Text(5);
  i.SizeBytes = s.Int(6);
  i.LastSeenAt = s.Int(7);
  i.LaunchURI = s.Text(8);
  i.InstallDirSizeBytes = s.Int(9);
  i.InstallDirSizeAt = s.Int(10);
  return i;
}

}  // namespace

Status Ops::UpsertInstallation(domain::Installation& inst) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    if (inst.LastSeenAt == 0) inst.LastSeenAt = Access::Now(*this);
    return detail::Exec(c, R"(INSERT INTO installations (id, game_id, source, source_app_id,
  root_path, exe_path, size_bytes, last_seen_at, launch_uri)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  game_id = excluded.game_id,
  source = excluded.source,
  source_app_id = excluded.source_app_id,
  root_path = excluded.root_path,
  exe_path = excluded.exe_path,
  size_bytes = excluded.size_bytes,
  last_seen_at = excluded.last_seen_at,
  launch_uri = excluded.launch_uri
WHERE installations.game_id IS NOT excluded.game_id OR installations.source IS NOT excluded.source
  OR installations.source_app_id IS NOT excluded.source_app_id
  OR installations.root_path IS NOT excluded.root_path
  OR installations.exe_path IS NOT excluded.exe_path
  OR installations.size_bytes IS NOT excluded.size_bytes
  OR installations.last_seen_at IS NOT excluded.last_seen_at
  OR installations.launch_uri IS NOT excluded.launch_uri)",
                        inst.ID, inst.GameID, inst.Source, inst.SourceAppID, inst.RootPath,
                        inst.ExePath, inst.SizeBytes, inst.LastSeenAt, inst.LaunchURI);
  });
}

Status Ops::UpdateInstallDirSize(std::string_view id, int64_t sizeBytes) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(
        c,
        "UPDATE installations SET install_dir_size_bytes = ?, install_dir_size_at = ? WHERE id = ?",
        sizeBytes, Access::Now(*this), id);
  });
}

Result<std::vector<domain::Installation>> Ops::ListInstallations(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Installation>(
        c, "SELECT " INST_COLS " FROM installations WHERE game_id = ? ORDER BY source, root_path",
        scanInstallation, gameID);
  });
}

Result<domain::Installation> Ops::GetInstallation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Installation>(
        c, "SELECT " INST_COLS " FROM installations WHERE id = ?", scanInstallation, id);
  });
}

Result<std::vector<domain::Installation>> Ops::ListAllInstallations() const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Installation>(
        c, "SELECT " INST_COLS " FROM installations ORDER BY rowid", scanInstallation);
  });
}

Status Ops::DeleteInstallation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM installations WHERE id = ?", id);
  });
}

}  // namespace velmorant::sqlite

// Queries of table installations.
#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;

}  // namespace

Status Ops::UpsertInstallation(domain::Installation& inst) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    // Unlike UpdatedAt of a game, a time given by the caller is kept; only 0 is replaced by the
    // clock, and the caller sees the filled value.
    if (inst.LastSeenAt == 0) inst.LastSeenAt = Access::Now(*this);
    return detail::InsertRow(c, inst);
  });
}

Status Ops::UpdateInstallDirSize(std::string_view id, int64_t sizeBytes) const {
  return Access::Run(*this, [&](Conn& c) {
    // The size and the time it was recorded are written together, so neither can be stale against
    // the other. An unknown id is not an error.
    return detail::Exec(
        c,
        "UPDATE installations SET install_dir_size_bytes = ?, install_dir_size_at = ? WHERE id = ?",
        sizeBytes, Access::Now(*this), id);
  });
}

Result<std::vector<domain::Installation>> Ops::ListInstallations(std::string_view gameID) const {
  static const std::string kSql =
      detail::SelectFrom<domain::Installation>("WHERE game_id = ? ORDER BY source, root_path");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Installation>(c, kSql, detail::Scan<domain::Installation>,
                                                  gameID);
  });
}

Result<domain::Installation> Ops::GetInstallation(std::string_view id) const {
  static const std::string kSql = detail::SelectFrom<domain::Installation>("WHERE id = ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Installation>(c, kSql, detail::Scan<domain::Installation>, id);
  });
}

Result<std::vector<domain::Installation>> Ops::ListInstallationsByGame() const {
  static const std::string kSql =
      detail::SelectFrom<domain::Installation>("ORDER BY game_id, source, root_path");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Installation>(c, kSql, detail::Scan<domain::Installation>);
  });
}

Result<std::vector<domain::Installation>> Ops::ListAllInstallations() const {
  // Table order, with no grouping by game.
  static const std::string kSql = detail::SelectFrom<domain::Installation>("ORDER BY rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Installation>(c, kSql, detail::Scan<domain::Installation>);
  });
}

// Deleting an id that is not there returns Ok, so a repeated call does no harm.
Status Ops::DeleteInstallation(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM installations WHERE id = ?", id);
  });
}

}  // namespace velmorant::sqlite

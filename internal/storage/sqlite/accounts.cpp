// Queries of tables store_accounts and owned_titles.
#include "internal/logging/log.h"
#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;

}  // namespace

// Fills in AddedAt on the caller's object when it is 0, so the caller sees the stored time
// afterwards; any other value is kept.
Status Ops::UpsertStoreAccount(domain::StoreAccount& a) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    if (a.AddedAt == 0) a.AddedAt = Access::Now(*this);
    return detail::InsertRow(c, a);
  });
}

Result<std::vector<domain::StoreAccount>> Ops::ListStoreAccounts() const {
  // Built once, on the first call, and reused; the language makes this first initialisation
  // thread-safe.
  static const std::string kSql =
      detail::SelectFrom<domain::StoreAccount>("ORDER BY store, display_name");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::StoreAccount>(c, kSql, detail::Scan<domain::StoreAccount>);
  });
}

Result<domain::StoreAccount> Ops::GetStoreAccount(std::string_view id) const {
  static const std::string kSql = detail::SelectFrom<domain::StoreAccount>("WHERE id = ?");
  Result<domain::StoreAccount> a = Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::StoreAccount>(c, kSql, detail::Scan<domain::StoreAccount>, id);
  });
  // A found row and a plain miss go back unchanged. Any other failure, such as a read error, is
  // logged and then turned into ErrNotFound, so a caller cannot take that result as proof that the
  // account does not exist.
  if (a || Is(a.error(), ErrNotFound)) return a;
  // Callers only ever hear "not found"; keep the real cause in the log.
  logging::Warn("get store account", {{"id", id}, {"err", a.error()}});
  return Fail(ErrNotFound);
}

Status Ops::DeleteStoreAccount(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM store_accounts WHERE id = ?", id);
  });
}

Status Ops::SetStoreAccountEnabled(std::string_view id, bool enabled) const {
  return Access::Run(*this, [&](Conn& c) {
    // Values are bound in the order of the question marks: enabled first, then id.
    return detail::Exec(c, "UPDATE store_accounts SET enabled = ? WHERE id = ?", enabled, id);
  });
}

// Time and error text are written in one statement, so the text always belongs to the sync at that
// time and an older error does not outlive the next call.
Status Ops::SetAccountSyncStatus(std::string_view id, int64_t at,
                                 std::string_view errorText) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(
        c, "UPDATE store_accounts SET last_sync_at = ?, last_sync_error = ? WHERE id = ?", at,
        errorText, id);
  });
}

// Changes the caller's object: LastSeenAt becomes the current time on every call, while
// FirstSeenAt is set only when it is 0. The clock is read once, so a title new at time 500 gets
// 500 in both fields.
Status Ops::UpsertOwnedTitle(domain::OwnedTitle& t) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    int64_t now = Access::Now(*this);
    if (t.FirstSeenAt == 0) t.FirstSeenAt = now;
    t.LastSeenAt = now;
    return detail::InsertRow(c, t);
  });
}

Status Ops::SetOwnedGameID(std::string_view id, std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "UPDATE owned_titles SET game_id = ? WHERE id = ?",
                        detail::nullStr(gameID), id);
  });
}

// The comparison is strict: with t = 100 a title last seen at 99 goes and one seen at 100 stays.
// As UpsertOwnedTitle stamps LastSeenAt, a caller can note the time, upsert the titles it still
// finds and then delete the rest with the noted time.
Status Ops::DeleteOwnedTitlesOlderThan(std::string_view accountID, int64_t t) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM owned_titles WHERE account_id = ? AND last_seen_at < ?",
                        accountID, t);
  });
}

Result<std::vector<domain::OwnedTitle>> Ops::ListOwnedTitles(std::string_view accountID) const {
  static const std::string kSql =
      detail::SelectFrom<domain::OwnedTitle>("WHERE account_id = ? ORDER BY rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::OwnedTitle>(c, kSql, detail::Scan<domain::OwnedTitle>,
                                                accountID);
  });
}

// In SQL a NULL game_id equals nothing, so titles without a game are not returned, whatever gameID
// is passed.
Result<std::vector<domain::OwnedTitle>> Ops::ListOwnedTitlesForGame(std::string_view gameID) const {
  static const std::string kSql =
      detail::SelectFrom<domain::OwnedTitle>("WHERE game_id = ? ORDER BY rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::OwnedTitle>(c, kSql, detail::Scan<domain::OwnedTitle>, gameID);
  });
}

// Titles of different accounts come mixed in rowid order, not grouped by account.
Result<std::vector<domain::OwnedTitle>> Ops::ListAllOwnedTitles() const {
  static const std::string kSql = detail::SelectFrom<domain::OwnedTitle>("ORDER BY rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::OwnedTitle>(c, kSql, detail::Scan<domain::OwnedTitle>);
  });
}

}  // namespace velmorant::sqlite

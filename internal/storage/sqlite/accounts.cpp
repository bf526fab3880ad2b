// Queries of tables store_accounts and owned_titles.
#include "internal/logging/log.h"
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

#define ACCOUNT_COLS                                                                         \
  "id, store, external_id, COALESCE(display_name, ''), COALESCE(avatar_url, ''), added_at, " \
  "COALESCE(last_sync_at, 0), COALESCE(last_sync_error, ''), enabled"

#define OWNED_COLS                                                                                 \
  "id, account_id, store, store_app_id, title, COALESCE(steam_app_id, 0), COALESCE(game_id, ''), " \
  "COALESCE(playtime_min, 0), COALESCE(icon_url, ''), COALESCE(extra, ''), first_seen_at, "        \
  "last_seen_at"

domain::StoreAccount scanStoreAccount(const rowScanner& s) {
  domain::StoreAccount a;
  a.ID = s.Text(0);
  a.Store = s.Text(1);
  a.ExternalID = s.Text(2);
  a.DisplayName = s.Text(3);
  a.AvatarURL = s.Text(4);
  a.AddedAt = s.Int(5);
  a.LastSyncAt = s.Int(6);
  a.LastSyncError = s.Text(7);
  a.Enabled = s.Bool(8);
  return a;
}

domain::OwnedTitle scanOwnedTitle(const rowScanner& s) {
  domain::OwnedTitle t;
  t.ID = s.Text(0);
  t.AccountID = s.Text(1);
  t.Store = s.Text(2);
  t.StoreAppID = s.Text(3);
  t.Title = s.Text(4);
  t.SteamAppID = s.Int(5);
  t.GameID = s.Text(6);
  t.PlaytimeMin = s.Int(7);
  t.IconURL = s.Text(8);
  t.Extra = s.Text(9);
  t.FirstSeenAt = s.Int(10);
  t.LastSeenAt = s.Int(11);
  return t;
}

// The owned-title lists, in table order.
template <class... A>
Result<std::vector<domain::OwnedTitle>> queryOwned(Conn& c, std::string_view sql,
                                                   const A&... args) {
  return detail::QueryAll<domain::OwnedTitle>(c, sql, scanOwnedTitle, args...);
}

}  // namespace

Status Ops::UpsertStoreAccount(domain::StoreAccount& a) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    if (a.AddedAt == 0) a.AddedAt = Access::Now(*this);
    return detail::Exec(c, R"(INSERT INTO store_accounts (id, store, external_id, display_name,
  avatar_url, added_at, last_sync_at, last_sync_error, enabled)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  display_name = excluded.display_name,
  avatar_url = excluded.avatar_url,
  enabled = excluded.enabled)",
                        a.ID, a.Store, a.ExternalID, a.DisplayName, a.AvatarURL, a.AddedAt,
                        a.LastSyncAt, a.LastSyncError, a.Enabled);
  });
}

Result<std::vector<domain::StoreAccount>> Ops::ListStoreAccounts() const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::StoreAccount>(
        c, "SELECT " ACCOUNT_COLS " FROM store_accounts ORDER BY store, display_name",
        scanStoreAccount);
  });
}

Result<domain::StoreAccount> Ops::GetStoreAccount(std::string_view id) const {
  Result<domain::StoreAccount> a = Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::StoreAccount>(
        c, "SELECT " ACCOUNT_COLS " FROM store_accounts WHERE id = ?", scanStoreAccount, id);
  });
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
    return detail::Exec(c, "UPDATE store_accounts SET enabled = ? WHERE id = ?", enabled, id);
  });
}

Status Ops::SetAccountSyncStatus(std::string_view id, int64_t at,
                                 std::string_view errorText) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(
        c, "UPDATE store_accounts SET last_sync_at = ?, last_sync_error = ? WHERE id = ?", at,
        errorText, id);
  });
}

Status Ops::UpsertOwnedTitle(domain::OwnedTitle& t) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    int64_t now = Access::Now(*this);
    if (t.FirstSeenAt == 0) t.FirstSeenAt = now;
    t.LastSeenAt = now;
    return detail::Exec(c, R"(INSERT INTO owned_titles (id, account_id, store, store_app_id, title,
  steam_app_id, game_id, playtime_min, icon_url, extra, first_seen_at, last_seen_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(account_id, store_app_id) DO UPDATE SET
  title = excluded.title,
  steam_app_id = excluded.steam_app_id,
  playtime_min = excluded.playtime_min,
  icon_url = excluded.icon_url,
  extra = excluded.extra,
  last_seen_at = excluded.last_seen_at)",
                        t.ID, t.AccountID, t.Store, t.StoreAppID, t.Title, t.SteamAppID,
                        detail::nullStr(t.GameID), t.PlaytimeMin, t.IconURL, t.Extra, t.FirstSeenAt,
                        t.LastSeenAt);
  });
}

Status Ops::SetOwnedGameID(std::string_view id, std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "UPDATE owned_titles SET game_id = ? WHERE id = ?",
                        detail::nullStr(gameID), id);
  });
}

Status Ops::DeleteOwnedTitlesOlderThan(std::string_view accountID, int64_t t) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "DELETE FROM owned_titles WHERE account_id = ? AND last_seen_at < ?",
                        accountID, t);
  });
}

Result<std::vector<domain::OwnedTitle>> Ops::ListOwnedTitles(std::string_view accountID) const {
  return Access::Run(*this, [&](Conn& c) {
    return queryOwned(c,
                      "SELECT " OWNED_COLS " FROM owned_titles WHERE account_id = ? ORDER BY rowid",
                      accountID);
  });
}

Result<std::vector<domain::OwnedTitle>> Ops::ListOwnedTitlesForGame(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return queryOwned(c, "SELECT " OWNED_COLS " FROM owned_titles WHERE game_id = ? ORDER BY rowid",
                      gameID);
  });
}

Result<std::vector<domain::OwnedTitle>> Ops::ListAllOwnedTitles() const {
  return Access::Run(*this, [&](Conn& c) {
    return queryOwned(c, "SELECT " OWNED_COLS " FROM owned_titles ORDER BY rowid");
  });
}

}  // namespace velmorant::sqlite

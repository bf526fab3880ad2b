// Queries of table games.
#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/rows.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

}  // namespace

// Stamps the caller's record in place before the write: CreatedAt only when it is 0, UpdatedAt on
// every call, whatever it held. The caller's copy therefore keeps the new times even when the
// insert fails.
Status Ops::UpsertGame(domain::Game& g) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    int64_t now = Access::Now(*this);
    if (g.CreatedAt == 0) g.CreatedAt = now;
    g.UpdatedAt = now;
    return detail::InsertRow(c, g);
  });
}

Result<domain::Game> Ops::GetGame(std::string_view id) const {
  // Built once, on the first call. The unchanging text also finds the same cached statement each
  // time.
  static const std::string kSql = detail::SelectFrom<domain::Game>("WHERE id = ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(c, kSql, detail::Scan<domain::Game>, id);
  });
}

Result<domain::Game> Ops::FindGameBySteamAppID(int64_t steamAppID) const {
  static const std::string kSql =
      detail::SelectFrom<domain::Game>("WHERE steam_app_id = ? LIMIT 1");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(c, kSql, detail::Scan<domain::Game>, steamAppID);
  });
}

Result<domain::Game> Ops::FindGameBySlug(std::string_view slug) const {
  static const std::string kSql = detail::SelectFrom<domain::Game>("WHERE slug = ?");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(c, kSql, detail::Scan<domain::Game>, slug);
  });
}

Result<std::vector<domain::Game>> Ops::ListGames() const {
  // Names compare by bytes, capitals first; rowid settles equal names, so the order stays the same
  // from call to call.
  static const std::string kSql = detail::SelectFrom<domain::Game>("ORDER BY name, rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Game>(c, kSql, detail::Scan<domain::Game>);
  });
}

Result<std::vector<domain::Game>> Ops::ListGamesSharingSteamAppID() const {
  static const std::string kSql = detail::SelectFrom<domain::Game>(
      "WHERE steam_app_id IN (SELECT steam_app_id FROM games WHERE steam_app_id > 0 "
      "GROUP BY steam_app_id HAVING COUNT(*) > 1) ORDER BY name, rowid");
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Game>(c, kSql, detail::Scan<domain::Game>);
  });
}

Result<std::vector<GameSteamID>> Ops::ListGameSteamIDs() const {
  return Access::Run(*this, [&](Conn& c) {
    // Reads two columns instead of whole records. The ORDER BY must stay equal to that of
    // ListGames for the two lists to line up.
    return detail::QueryAll<GameSteamID>(
        c, "SELECT id, steam_app_id FROM games ORDER BY name, rowid",
        [](const rowScanner& s) { return GameSteamID{.ID = s.Text(0), .SteamAppID = s.Int(1)}; });
  });
}

// An unknown id changes no row and still returns Ok, as Exec does not look at the number of
// changed rows. The other updates by id here behave the same.
Status Ops::SetGameHidden(std::string_view id, bool hidden) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "UPDATE games SET hidden = ?, updated_at = ? WHERE id = ?", hidden,
                        Access::Now(*this), id);
  });
}

Status Ops::UpdateGameCovers(std::string_view id, std::string_view cover, std::string_view hero,
                             std::string_view icon, std::string_view video) const {
  return Access::Run(*this, [&](Conn& c) {
    // An empty argument keeps the stored path, so this call cannot clear one. The numbered
    // parameters let each path be bound once and used twice; updated_at moves even when all four
    // are empty.
    return detail::Exec(c, R"(UPDATE games SET
  cover_path = CASE WHEN ?1 != '' THEN ?1 ELSE cover_path END,
  hero_path = CASE WHEN ?2 != '' THEN ?2 ELSE hero_path END,
  icon_path = CASE WHEN ?3 != '' THEN ?3 ELSE icon_path END,
  video_path = CASE WHEN ?4 != '' THEN ?4 ELSE video_path END,
  updated_at = ?5
WHERE id = ?6)",
                        cover, hero, icon, video, Access::Now(*this), id);
  });
}

Status Ops::UpdateGamePlayStats(std::string_view id, int64_t playedAt, int64_t seconds) const {
  return Access::Run(*this, [&](Conn& c) {
    // The time never goes back, while the seconds are always added: with 500 and 100 stored, a
    // play at 400 for 60 seconds leaves 500 and 160. COALESCE is needed because MAX with a NULL
    // argument, and a sum with one, give NULL.
    return detail::Exec(c, R"(UPDATE games SET
  last_played_at = MAX(COALESCE(last_played_at, 0), ?1),
  total_play_seconds = COALESCE(total_play_seconds, 0) + ?2,
  updated_at = ?3
WHERE id = ?4)",
                        playedAt, seconds, Access::Now(*this), id);
  });
}

Status Ops::MarkGamePlaying(std::string_view id, int64_t playedAt) const {
  return Access::Run(*this, [&](Conn& c) {
    // Follows the same forward-only rule as UpdateGamePlayStats but leaves the total seconds
    // alone.
    return detail::Exec(c, R"(UPDATE games SET
  last_played_at = MAX(COALESCE(last_played_at, 0), ?1),
  updated_at = ?2
WHERE id = ?3)",
                        playedAt, Access::Now(*this), id);
  });
}

Result<ScanKey> Ops::GetScanKey(std::string_view key) const {
  return Access::Run(*this, [&](Conn& c) {
    // The reader takes columns by position, so the select list and the indexes must change
    // together. A key with no row gives ErrNotFound.
    return detail::QueryOne<ScanKey>(
        c, "SELECT game_id, title FROM scan_keys WHERE key = ?",
        [](const rowScanner& s) { return ScanKey{.GameID = s.Text(0), .Title = s.Text(1)}; }, key);
  });
}

Status Ops::SetScanKey(std::string_view key, std::string_view gameID,
                       std::string_view title) const {
  return Access::Run(*this, [&](Conn& c) {
    // The last WHERE skips the update when both values are already stored, so repeating a call
    // rewrites no row. IS NOT treats NULL as a comparable value, where != would yield NULL and
    // miss the change.
    return detail::Exec(c, R"(INSERT INTO scan_keys (key, game_id, title) VALUES (?, ?, ?)
ON CONFLICT(key) DO UPDATE SET game_id = excluded.game_id, title = excluded.title
WHERE scan_keys.game_id IS NOT excluded.game_id OR scan_keys.title IS NOT excluded.title)",
                        key, gameID, title);
  });
}

Result<MatchMemo> Ops::GetMatchMemo(std::string_view gameID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<MatchMemo>(
        c, "SELECT fingerprint, title FROM match_memos WHERE game_id = ?",
        [](const rowScanner& s) { return MatchMemo{.Fingerprint = s.Text(0), .Title = s.Text(1)}; },
        gameID);
  });
}

Result<std::vector<std::pair<std::string, MatchMemo>>> Ops::ListMatchMemos() const {
  return Access::Run(*this, [&](Conn& c) {
    // Has no ORDER BY, so the order is not promised. The game id comes first and shifts the memo's
    // columns to 1 and 2, unlike in GetMatchMemo.
    return detail::QueryAll<std::pair<std::string, MatchMemo>>(
        c, "SELECT game_id, fingerprint, title FROM match_memos", [](const rowScanner& s) {
          return std::pair{s.Text(0), MatchMemo{.Fingerprint = s.Text(1), .Title = s.Text(2)}};
        });
  });
}

Status Ops::SetMatchMemo(std::string_view gameID, const MatchMemo& memo) const {
  return Access::Run(*this, [&](Conn& c) {
    // Writes only on a real change, by the same condition as SetScanKey. The memo's texts are
    // bound without a copy, which holds as the caller's memo outlives the call.
    return detail::Exec(c, R"(INSERT INTO match_memos (game_id, fingerprint, title) VALUES (?, ?, ?)
ON CONFLICT(game_id) DO UPDATE SET fingerprint = excluded.fingerprint, title = excluded.title
WHERE match_memos.fingerprint IS NOT excluded.fingerprint OR match_memos.title IS NOT excluded.title)",
                        gameID, memo.Fingerprint, memo.Title);
  });
}

}  // namespace velmorant::sqlite

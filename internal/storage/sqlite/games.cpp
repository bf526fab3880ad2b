// Queries of table games.
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite {
namespace {

using detail::Access;
using detail::Conn;
using detail::rowScanner;

#define GAME_COLS                                                                               \
  "id, name, slug, COALESCE(igdb_id, 0), COALESCE(steam_app_id, 0), COALESCE(cover_path, ''), " \
  "COALESCE(hero_path, ''), COALESCE(icon_path, ''), COALESCE(genres, ''), "                    \
  "COALESCE(release_year, 0), hidden, created_at, updated_at, COALESCE(last_played_at, 0), "    \
  "COALESCE(total_play_seconds, 0), COALESCE(video_path, '')"

domain::Game scanGame(const rowScanner& s) {
  domain::Game g;
  g.ID = s.Text(0);
  g.Name = s.Text(1);
  g.Slug = s.Text(2);
  g.IGDBID = s.Int(3);
  g.SteamAppID = s.Int(4);
  g.CoverPath = s.Text(5);
  g.HeroPath = s.Text(6);
  g.IconPath = s.Text(7);
  g.Genres = s.Text(8);
  g.ReleaseYear = s.Int(9);
  g.Hidden = s.Bool(10);
  g.CreatedAt = s.Int(11);
  g.UpdatedAt = s.Int(12);
  g.LastPlayedAt = s.Int(13);
  g.TotalPlaySeconds = s.Int(14);
  g.VideoPath = s.Text(15);
  return g;
}

constexpr const char* kUpsertGame = R"(INSERT INTO games (id, name, slug, igdb_id, steam_app_id,
  cover_path, hero_path, icon_path, genres, release_year, hidden, created_at, updated_at,
  last_played_at, total_play_seconds, video_path)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  name = excluded.name,
  slug = excluded.slug,
  igdb_id = CASE WHEN excluded.igdb_id != 0 THEN excluded.igdb_id ELSE games.igdb_id END,
  steam_app_id = CASE WHEN excluded.steam_app_id != 0 THEN excluded.steam_app_id ELSE games.steam_app_id END,
  cover_path = CASE WHEN excluded.cover_path != '' THEN excluded.cover_path ELSE games.cover_path END,
  hero_path = CASE WHEN excluded.hero_path != '' THEN excluded.hero_path ELSE games.hero_path END,
  icon_path = CASE WHEN excluded.icon_path != '' THEN excluded.icon_path ELSE games.icon_path END,
  video_path = CASE WHEN excluded.video_path != '' THEN excluded.video_path ELSE games.video_path END,
  genres = CASE WHEN excluded.genres != '' THEN excluded.genres ELSE games.genres END,
  release_year = CASE WHEN excluded.release_year != 0 THEN excluded.release_year ELSE games.release_year END,
  hidden = excluded.hidden,
  updated_at = excluded.updated_at
WHERE games.name IS NOT excluded.name OR games.slug IS NOT excluded.slug
  OR games.hidden IS NOT excluded.hidden
  OR (excluded.igdb_id != 0 AND games.igdb_id IS NOT excluded.igdb_id)
  OR (excluded.steam_app_id != 0 AND games.steam_app_id IS NOT excluded.steam_app_id)
  OR (excluded.cover_path != '' AND games.cover_path IS NOT excluded.cover_path)
  OR (excluded.hero_path != '' AND games.hero_path IS NOT excluded.hero_path)
  OR (excluded.icon_path != '' AND games.icon_path IS NOT excluded.icon_path)
  OR (excluded.video_path != '' AND games.video_path IS NOT excluded.video_path)
  OR (excluded.genres != '' AND games.genres IS NOT excluded.genres)
  OR (excluded.release_year != 0 AND games.release_year IS NOT excluded.release_year))";

}  // namespace

Status Ops::UpsertGame(domain::Game& g) const {
  return Access::Run(*this, [&](Conn& c) -> Status {
    int64_t now = Access::Now(*this);
    if (g.CreatedAt == 0) g.CreatedAt = now;
    g.UpdatedAt = now;
    return detail::Exec(c, kUpsertGame, g.ID, g.Name, g.Slug, g.IGDBID, g.SteamAppID, g.CoverPath,
                        g.HeroPath, g.IconPath, g.Genres, g.ReleaseYear, g.Hidden, g.CreatedAt,
                        g.UpdatedAt, g.LastPlayedAt, g.TotalPlaySeconds, g.VideoPath);
  });
}

Result<domain::Game> Ops::GetGame(std::string_view id) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(c, "SELECT " GAME_COLS " FROM games WHERE id = ?",
                                          scanGame, id);
  });
}

Result<domain::Game> Ops::FindGameBySteamAppID(int64_t steamAppID) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(
        c, "SELECT " GAME_COLS " FROM games WHERE steam_app_id = ? LIMIT 1", scanGame, steamAppID);
  });
}

Result<domain::Game> Ops::FindGameBySlug(std::string_view slug) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<domain::Game>(c, "SELECT " GAME_COLS " FROM games WHERE slug = ?",
                                          scanGame, slug);
  });
}

Result<std::vector<domain::Game>> Ops::ListGames() const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryAll<domain::Game>(c, "SELECT " GAME_COLS " FROM games ORDER BY name, rowid",
                                          scanGame);
  });
}

Status Ops::SetGameHidden(std::string_view id, bool hidden) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, "UPDATE games SET hidden = ?, updated_at = ? WHERE id = ?", hidden,
                        Access::Now(*this), id);
  });
}

Status Ops::UpdateGameCovers(std::string_view id, std::string_view cover, std::string_view hero,
                             std::string_view icon, std::string_view video) const {
  return Access::Run(*this, [&](Conn& c) {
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
    return detail::Exec(c, R"(UPDATE games SET
  last_played_at = MAX(COALESCE(last_played_at, 0), ?1),
  updated_at = ?2
WHERE id = ?3)",
                        playedAt, Access::Now(*this), id);
  });
}

Result<ScanKey> Ops::GetScanKey(std::string_view key) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::QueryOne<ScanKey>(
        c, "SELECT game_id, title FROM scan_keys WHERE key = ?",
        [](const rowScanner& s) { return ScanKey{.GameID = s.Text(0), .Title = s.Text(1)}; }, key);
  });
}

Status Ops::SetScanKey(std::string_view key, std::string_view gameID,
                       std::string_view title) const {
  return Access::Run(*this, [&](Conn& c) {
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

Status Ops::SetMatchMemo(std::string_view gameID, const MatchMemo& memo) const {
  return Access::Run(*this, [&](Conn& c) {
    return detail::Exec(c, R"(INSERT INTO match_memos (game_id, fingerprint, title) VALUES (?, ?, ?)
ON CONFLICT(game_id) DO UPDATE SET fingerprint = excluded.fingerprint, title = excluded.title
WHERE match_memos.fingerprint IS NOT excluded.fingerprint OR match_memos.title IS NOT excluded.title)",
                        gameID, memo.Fingerprint, memo.Title);
  });
}

}  // namespace velmorant::sqlite

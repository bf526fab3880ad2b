// The schema: every table and index, created when missing at each open, then
// the columns that joined the tables later, added when missing. Nothing is
// ever dropped or renamed, so an older file gains what it lacks.
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite::detail {
namespace {

// IF NOT EXISTS makes each statement a no-op on a file that already has the object, so editing a
// CREATE TABLE text here changes new files only. A column meant for existing files needs an entry
// in kColumnSteps. The array's size feeds kSchemaGeneration, so a statement added at the end also
// makes older files run the steps again.
constexpr std::array<const char*, 21> kSchema = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)",
    R"(CREATE TABLE IF NOT EXISTS games (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  igdb_id INTEGER,
  steam_app_id INTEGER,
  cover_path TEXT,
  hero_path TEXT,
  icon_path TEXT,
  genres TEXT,
  release_year INTEGER,
  hidden INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_played_at INTEGER NOT NULL DEFAULT 0,
  total_play_seconds INTEGER NOT NULL DEFAULT 0
))",
    "CREATE INDEX IF NOT EXISTS idx_games_name ON games(name)",
    "CREATE INDEX IF NOT EXISTS idx_games_appid ON games(steam_app_id)",
    R"(CREATE TABLE IF NOT EXISTS installations (
  id TEXT PRIMARY KEY,
  game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  source_app_id TEXT,
  root_path TEXT NOT NULL,
  exe_path TEXT NOT NULL,
  size_bytes INTEGER,
  last_seen_at INTEGER NOT NULL,
  launch_uri TEXT,
  UNIQUE(game_id, root_path)
))",
    "CREATE INDEX IF NOT EXISTS idx_inst_game ON installations(game_id)",
    R"(CREATE TABLE IF NOT EXISTS save_locations (
  id TEXT PRIMARY KEY,
  game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  source_hint TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  file_count INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL DEFAULT 0,
  watch_enabled INTEGER NOT NULL DEFAULT 1,
  is_junction INTEGER NOT NULL DEFAULT 0,
  junction_target TEXT,
  UNIQUE(game_id, path)
))",
    "CREATE INDEX IF NOT EXISTS idx_save_game ON save_locations(game_id)",
    R"(CREATE TABLE IF NOT EXISTS snapshots (
  id TEXT PRIMARY KEY,
  game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  location_id TEXT NOT NULL REFERENCES save_locations(id) ON DELETE CASCADE,
  archive_path TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  trigger TEXT NOT NULL,
  total_bytes INTEGER NOT NULL,
  compressed_bytes INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  encrypted INTEGER NOT NULL DEFAULT 0,
  content_hash TEXT NOT NULL,
  game_version TEXT,
  note TEXT
))",
    "CREATE INDEX IF NOT EXISTS idx_snap_game_loc ON snapshots(game_id, location_id, created_at "
    "DESC)",
    R"(CREATE TABLE IF NOT EXISTS scan_state (
  path TEXT PRIMARY KEY,
  mtime INTEGER NOT NULL,
  size INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  last_scanned INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS game_overrides (
  game_id TEXT PRIMARY KEY REFERENCES games(id) ON DELETE CASCADE,
  manifest_key TEXT,
  updated_at INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS play_sessions (
  id TEXT PRIMARY KEY,
  game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  installation_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_seconds INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'auto'
))",
    "CREATE INDEX IF NOT EXISTS idx_sessions_game ON play_sessions(game_id, started_at DESC)",
    R"(CREATE TABLE IF NOT EXISTS store_accounts (
  id TEXT PRIMARY KEY,
  store TEXT NOT NULL,
  external_id TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  avatar_url TEXT NOT NULL DEFAULT '',
  added_at INTEGER NOT NULL,
  last_sync_at INTEGER NOT NULL DEFAULT 0,
  last_sync_error TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  UNIQUE(store, external_id)
))",
    R"(CREATE TABLE IF NOT EXISTS owned_titles (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES store_accounts(id) ON DELETE CASCADE,
  store TEXT NOT NULL,
  store_app_id TEXT NOT NULL,
  title TEXT NOT NULL,
  steam_app_id INTEGER NOT NULL DEFAULT 0,
  game_id TEXT,
  playtime_min INTEGER NOT NULL DEFAULT 0,
  icon_url TEXT NOT NULL DEFAULT '',
  extra TEXT NOT NULL DEFAULT '',
  first_seen_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  UNIQUE(account_id, store_app_id)
))",
    "CREATE INDEX IF NOT EXISTS idx_owned_account ON owned_titles(account_id)",
    "CREATE INDEX IF NOT EXISTS idx_owned_game ON owned_titles(game_id)",
    "CREATE INDEX IF NOT EXISTS idx_owned_steam ON owned_titles(steam_app_id)",
    R"(CREATE TABLE IF NOT EXISTS scan_keys (
  key TEXT PRIMARY KEY,
  game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  title TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS match_memos (
  game_id TEXT PRIMARY KEY REFERENCES games(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  title TEXT NOT NULL
))",
};

// One column to add to an existing table; declaration is the text that follows the column name in
// ALTER TABLE.
struct ColumnStep {
  const char* table;
  const char* column;
  const char* declaration;
};

// Each step carries a default, since SQLite refuses to add a NOT NULL column without one, and rows
// already stored read as that default. The two play-time columns of games are also in its CREATE
// TABLE, so on a new file their steps find them present and do nothing. The other three reach even
// a new file only through this list.
constexpr std::array<ColumnStep, 5> kColumnSteps = {{
    {"games", "last_played_at", "INTEGER NOT NULL DEFAULT 0"},
    {"games", "total_play_seconds", "INTEGER NOT NULL DEFAULT 0"},
    {"installations", "install_dir_size_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"installations", "install_dir_size_at", "INTEGER NOT NULL DEFAULT 0"},
    {"games", "video_path", "TEXT NOT NULL DEFAULT ''"},
}};

// Adds the column unless the table has one of exactly that name (bytes and
// case). The texts come from the fixed step list only.
Status addColumnIfMissing(Conn& c, const ColumnStep& step) {
  sqlite3_stmt* s = nullptr;
  std::string info = std::string("PRAGMA table_info(") + step.table + ")";
  if (sqlite3_prepare_v2(c.db(), info.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    Error err = c.Err();
    sqlite3_finalize(s);
    return Fail(err);
  }
  bool found = false;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // Column 1 of table_info is the column's name. The pointer is valid only until the next step
    // or the finalize, so it is compared at once.
    const unsigned char* name = sqlite3_column_text(s, 1);
    if (name != nullptr && std::string_view(reinterpret_cast<const char*>(name)) == step.column) {
      found = true;
      break;
    }
  }
  // The message is copied before the finalize and before any later call on the connection can
  // replace it.
  Error stepErr = c.Err();
  sqlite3_finalize(s);
  // Leaving the loop by break keeps rc at SQLITE_ROW, so rc tells of a failure only when the
  // column was not found.
  if (!found && rc != SQLITE_DONE) return Fail(stepErr);
  if (found) return Ok();
  // For the last step this gives ALTER TABLE games ADD COLUMN video_path TEXT NOT NULL DEFAULT ''.
  // A missing table lists no columns and so gets this far, where the ALTER fails; the tables must
  // therefore be created first.
  std::string alter = std::string("ALTER TABLE ") + step.table + " ADD COLUMN " + step.column +
                      " " + step.declaration;
  return c.ExecScript(alter.c_str());
}

// Stored in the file's user_version once every step has run. Steps are only
// ever added, so their count names the schema a file has.
constexpr int64_t kSchemaGeneration =
    static_cast<int64_t>(kSchema.size() * 1000 + kColumnSteps.size());

// Reads the number applyMigrations leaves in the file. SQLite reports 0 for a file where it was
// never set, which is below kSchemaGeneration and so leads to a full run.
Result<int64_t> userVersion(Conn& c) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.db(), "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) {
    Error err = c.Err();
    sqlite3_finalize(s);
    return Fail(err);
  }
  const int rc = sqlite3_step(s);
  const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  Error err = c.Err();
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) return Fail(err);
  return v;
}

// The column names of `table` in `db` (none for a missing table).
Result<std::set<std::string>> columnsOf(sqlite3* db, const std::string& table) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &s, nullptr) !=
      SQLITE_OK) {
    Error err(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    return Fail(err);
  }
  sqlite3_bind_text(s, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::set<std::string> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (const unsigned char* name = sqlite3_column_text(s, 0))
      out.insert(reinterpret_cast<const char*>(name));
  }
  Error err(sqlite3_errmsg(db));
  sqlite3_finalize(s);
  // Only a finished loop counts as an answer, so an empty set means a missing table and not a read
  // that broke off.
  if (rc != SQLITE_DONE) return Fail(err);
  return out;
}

// Every table of this schema with its columns, as a new file gets them:
// the schema applied once to an empty in-memory database.
Result<std::map<std::string, std::set<std::string>>> expectedTables() {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
    // sqlite3_open can hand back a handle even when it fails, and that handle still has to be
    // closed.
    sqlite3_close(raw);
    return Fail(Error("in-memory database"));
  }
  Conn mem(raw);
  for (const char* stmt : kSchema) {
    if (Status s = mem.ExecScript(stmt); !s) return Fail(s.error());
  }
  // The same two lists in the same order as applyMigrations, so the expected tables follow any
  // change to either list.
  for (const ColumnStep& step : kColumnSteps) {
    if (Status s = addColumnIfMissing(mem, step); !s) return Fail(s.error());
  }
  // The names are collected and the statement finalized before columnsOf runs its own query for
  // each table. Indexes are left out by the type filter.
  std::vector<std::string> names;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return Fail(mem.Err());
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  std::map<std::string, std::set<std::string>> out;
  for (const std::string& t : names) {
    auto cols = columnsOf(raw, t);
    if (!cols) return Fail(cols.error());
    out[t] = std::move(*cols);
  }
  return out;
}

}  // namespace

// Compares the file with what the steps would build, whatever its user_version says. The expected
// tables are worked out at the first call and the result, an error included, is kept for the life
// of the process.
Status checkSchema(Conn& c) {
  static const Result<std::map<std::string, std::set<std::string>>> expected = expectedTables();
  if (!expected) return Fail(Wrap(expected.error(), "schema"));
  for (const auto& [table, columns] : *expected) {
    auto have = columnsOf(c.db(), table);
    if (!have) return Fail(Wrap(have.error(), "schema"));
    // A SQLite table has at least one column, so an empty set can only mean that the table is
    // absent.
    if (have->empty()) return Fail(Errorf("schema: the file has no table {}", table));
    // The comparison goes one way: tables or columns that only the file has are accepted. Names
    // are matched by exact case, while types, constraints and indexes are not looked at.
    for (const std::string& col : columns) {
      if (!have->contains(col)) {
        return Fail(Errorf("schema: table {} of the file has no column {}", table, col));
      }
    }
  }
  return Ok();
}

Status applyMigrations(Conn& c) {
  // A file this schema already brought up to date needs no write at all, so
  // another process holding the write lock does not keep it from opening.
  auto version = userVersion(c);
  if (!version) return Fail(version.error());
  // With 21 statements and 5 column steps the generation is 21005. A sixth step would make it
  // 21006 and a 22nd statement 22005, so either addition sends older files through the steps. A
  // file with a higher number is accepted as it is.
  if (*version >= kSchemaGeneration) return Ok();
  // One immediate transaction: a second process opening the same old file
  // waits (busy timeout) and then finds the columns already added.
  return InTransaction(c, [&]() -> Status {
    // Tables come before columns because ALTER TABLE needs its table. The version is not read
    // again inside the transaction, so a process that had to wait repeats every step; each must
    // therefore stay a no-op when its work is already done.
    for (const char* stmt : kSchema) {
      if (Status s = c.ExecScript(stmt); !s) return s;
    }
    for (const ColumnStep& step : kColumnSteps) {
      if (Status s = addColumnIfMissing(c, step); !s) return s;
    }
    // The mark is written last and in the same transaction. user_version is part of the database
    // file, so it commits or rolls back with the steps, and a file never carries the new number
    // without the tables and columns it stands for.
    const std::string mark = "PRAGMA user_version = " + std::to_string(kSchemaGeneration);
    return c.ExecScript(mark.c_str());
  });
}

}  // namespace velmorant::sqlite::detail

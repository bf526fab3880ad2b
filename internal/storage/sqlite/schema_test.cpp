/*
 * Opens real database files and checks what ends up on disk: tables, columns, indexes, references,
 * the write-ahead log and file names. The StoreTest cases start from the fixture's store in `st`
 * and its file at `path`; the StoreOpen cases prepare their own file in a temporary folder, with
 * bare SQLite calls where an older shape is needed. Most expectations are read back through Raw
 * and RawOne, which take the path and not the store, so they show what was committed rather than
 * what a store remembers. A store must be closed or out of scope before a test alters its file
 * from outside.
 */
#include <algorithm>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/store_test_util.h"
#include "internal/storage/sqlite/uri.h"

namespace velmorant::sqlite {
namespace {

// "name type notnull default pk" for each column of the table, in order.
std::vector<std::string> columns(const std::string& path, const std::string& table) {
  // Field 0 of a table_info row is the column's position, so the text starts at field 1. A column
  // declared `hidden INTEGER NOT NULL DEFAULT 0` comes out as "hidden INTEGER 1 0 0", a missing
  // default as "NULL", and an empty text default as two quotes. A table that does not exist yields
  // no rows, hence an empty list and not an error. The name is spliced into the SQL, so pass only
  // plain table names.
  std::vector<std::string> out;
  for (auto& r : Raw(path, "PRAGMA table_info(" + table + ")")) {
    out.push_back(r[1] + " " + r[2] + " " + r[3] + " " + r[4] + " " + r[5]);
  }
  return out;
}

// Gives the whole schema as rows that two calls can compare with ==. Both queries sort by name, so
// the result does not depend on the order in which objects were created. COALESCE is there for the
// indexes SQLite makes itself, whose sql is NULL.
std::vector<std::vector<std::string>> schemaDump(const std::string& path) {
  auto rows =
      Raw(path, "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  // The rows added here have two fields, table and column text, behind the four-field rows from
  // above. They catch a column change even if the stored CREATE text were to look the same.
  for (auto& t : Raw(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (auto& c : columns(path, t[0])) rows.push_back({t[0], c});
  }
  return rows;
}

// Pins the schema of a newly made file down to column order and defaults. A deliberate schema
// change has to be repeated here, and usually in the column counts of the StoreOpen tests as well.
TEST_F(StoreTest, SchemaAsBuilt) {
  // The list is compared whole, so an unexpected extra table fails just as a missing one does.
  std::vector<std::vector<std::string>> tables =
      Raw(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> names;
  for (auto& t : tables) names.push_back(t[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"game_overrides", "games", "installations",
                                             "match_memos", "owned_titles", "play_sessions",
                                             "save_locations", "scan_keys", "scan_state",
                                             "schema_version", "snapshots", "store_accounts"}));

  // Indexes that SQLite creates for PRIMARY KEY and UNIQUE have no SQL text; the IS NOT NULL
  // filter leaves only those made by a CREATE INDEX statement.
  auto idx =
      Raw(path,
          "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
          "ORDER BY name");
  std::vector<std::string> idxNames;
  for (auto& i : idx) idxNames.push_back(i[0] + " on " + i[1]);
  EXPECT_EQ(idxNames, (std::vector<std::string>{
                          "idx_games_appid on games", "idx_games_name on games",
                          "idx_inst_game on installations", "idx_owned_account on owned_titles",
                          "idx_owned_game on owned_titles", "idx_owned_steam on owned_titles",
                          "idx_save_game on save_locations", "idx_sessions_game on play_sessions",
                          "idx_snap_game_loc on snapshots"}));
  // Row 2 is the third column of the index and field 3 its descending flag, which index_info does
  // not report but index_xinfo does. at() throws if the index has fewer columns, instead of
  // reading past the end.
  EXPECT_EQ(Raw(path, "PRAGMA index_xinfo(idx_snap_game_loc)").at(2).at(3), "1")
      << "created_at descending";

  // Expected columns in the text form that columns() produces. The text ids read "0 NULL 1", not
  // null off and key position 1, because SQLite does not make a TEXT PRIMARY KEY imply NOT NULL.
  struct Want {
    const char* table;
    std::vector<std::string> cols;
  } want[] = {
      {"games",
       {"id TEXT 0 NULL 1", "name TEXT 1 NULL 0", "slug TEXT 1 NULL 0", "igdb_id INTEGER 0 NULL 0",
        "steam_app_id INTEGER 0 NULL 0", "cover_path TEXT 0 NULL 0", "hero_path TEXT 0 NULL 0",
        "icon_path TEXT 0 NULL 0", "genres TEXT 0 NULL 0", "release_year INTEGER 0 NULL 0",
        "hidden INTEGER 1 0 0", "created_at INTEGER 1 NULL 0", "updated_at INTEGER 1 NULL 0",
        "last_played_at INTEGER 1 0 0", "total_play_seconds INTEGER 1 0 0",
        "video_path TEXT 1 '' 0"}},
      {"installations",
       {"id TEXT 0 NULL 1", "game_id TEXT 1 NULL 0", "source TEXT 1 NULL 0",
        "source_app_id TEXT 0 NULL 0", "root_path TEXT 1 NULL 0", "exe_path TEXT 1 NULL 0",
        "size_bytes INTEGER 0 NULL 0", "last_seen_at INTEGER 1 NULL 0", "launch_uri TEXT 0 NULL 0",
        "install_dir_size_bytes INTEGER 1 0 0", "install_dir_size_at INTEGER 1 0 0"}},
      {"save_locations",
       {"id TEXT 0 NULL 1", "game_id TEXT 1 NULL 0", "path TEXT 1 NULL 0", "kind TEXT 1 NULL 0",
        "source_hint TEXT 0 NULL 0", "size_bytes INTEGER 1 0 0", "file_count INTEGER 1 0 0",
        "mtime INTEGER 1 0 0", "watch_enabled INTEGER 1 1 0", "is_junction INTEGER 1 0 0",
        "junction_target TEXT 0 NULL 0"}},
      {"snapshots",
       {"id TEXT 0 NULL 1", "game_id TEXT 1 NULL 0", "location_id TEXT 1 NULL 0",
        "archive_path TEXT 1 NULL 0", "created_at INTEGER 1 NULL 0", "trigger TEXT 1 NULL 0",
        "total_bytes INTEGER 1 NULL 0", "compressed_bytes INTEGER 1 NULL 0",
        "file_count INTEGER 1 NULL 0", "encrypted INTEGER 1 0 0", "content_hash TEXT 1 NULL 0",
        "game_version TEXT 0 NULL 0", "note TEXT 0 NULL 0"}},
      {"scan_state",
       {"path TEXT 0 NULL 1", "mtime INTEGER 1 NULL 0", "size INTEGER 1 NULL 0",
        "fingerprint TEXT 1 NULL 0", "last_scanned INTEGER 1 NULL 0"}},
      {"game_overrides",
       {"game_id TEXT 0 NULL 1", "manifest_key TEXT 0 NULL 0", "updated_at INTEGER 1 NULL 0"}},
      {"play_sessions",
       {"id TEXT 0 NULL 1", "game_id TEXT 1 NULL 0", "installation_id TEXT 0 NULL 0",
        "started_at INTEGER 1 NULL 0", "ended_at INTEGER 0 NULL 0",
        "duration_seconds INTEGER 1 0 0", "source TEXT 1 'auto' 0"}},
      {"store_accounts",
       {"id TEXT 0 NULL 1", "store TEXT 1 NULL 0", "external_id TEXT 1 NULL 0",
        "display_name TEXT 1 '' 0", "avatar_url TEXT 1 '' 0", "added_at INTEGER 1 NULL 0",
        "last_sync_at INTEGER 1 0 0", "last_sync_error TEXT 1 '' 0", "enabled INTEGER 1 1 0"}},
      {"owned_titles",
       {"id TEXT 0 NULL 1", "account_id TEXT 1 NULL 0", "store TEXT 1 NULL 0",
        "store_app_id TEXT 1 NULL 0", "title TEXT 1 NULL 0", "steam_app_id INTEGER 1 0 0",
        "game_id TEXT 0 NULL 0", "playtime_min INTEGER 1 0 0", "icon_url TEXT 1 '' 0",
        "extra TEXT 1 '' 0", "first_seen_at INTEGER 1 NULL 0", "last_seen_at INTEGER 1 NULL 0"}},
      {"schema_version", {"version INTEGER 0 NULL 1"}},
      {"scan_keys", {"key TEXT 0 NULL 1", "game_id TEXT 1 NULL 0", "title TEXT 1 NULL 0"}},
      {"match_memos",
       {"game_id TEXT 0 NULL 1", "fingerprint TEXT 1 NULL 0", "title TEXT 1 NULL 0"}},
  };
  // Comparing the vectors whole checks order and number too, so a column inserted in the middle
  // fails as well as a changed one.
  for (const Want& w : want) EXPECT_EQ(columns(path, w.table), w.cols) << w.table;

  // The references that delete with their parent.
  auto fks =
      Raw(path,
          "SELECT m.name, f.\"table\", f.\"from\", f.on_delete FROM sqlite_master m, "
          "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\"");
  // Reorders each row from child table, parent, column, action to "child.column -> parent action".
  // The query does not filter on the action, so the list also proves that owned_titles.game_id and
  // play_sessions.installation_id carry no reference at all.
  std::vector<std::string> fkText;
  for (auto& f : fks) fkText.push_back(f[0] + "." + f[2] + " -> " + f[1] + " " + f[3]);
  EXPECT_EQ(fkText,
            (std::vector<std::string>{
                "game_overrides.game_id -> games CASCADE", "installations.game_id -> games CASCADE",
                "match_memos.game_id -> games CASCADE",
                "owned_titles.account_id -> store_accounts CASCADE",
                "play_sessions.game_id -> games CASCADE", "save_locations.game_id -> games CASCADE",
                "scan_keys.game_id -> games CASCADE", "snapshots.game_id -> games CASCADE",
                "snapshots.location_id -> save_locations CASCADE"}));
  // WAL mode is recorded in the file itself, which is why a connection other than the store's can
  // see it.
  EXPECT_EQ(RawOne(path, "PRAGMA journal_mode"), "wal");
}

// Opening a file that is already current must leave its schema alone and give back the stored game
// field for field.
TEST_F(StoreTest, ReopenChangesNothing) {
  domain::Game g = AddGame("game_a");
  auto before = schemaDump(path);
  // After Close the store object still exists, and calls on it must answer ErrClosed.
  ASSERT_OK(st->Close());
  ASSERT_OK(st->Close());  // a second close does nothing
  EXPECT_TRUE(Is(st->GetGame("game_a").error(), ErrClosed));

  auto again = Store::Open(path, clock);
  ASSERT_TRUE(again) << again.error().what();
  EXPECT_EQ(schemaDump(path), before);
  Result<domain::Game> back = (*again)->GetGame("game_a");
  ASSERT_OK(back);
  EXPECT_EQ(*back, g);
}

// Commits that write many times the log's checkpoint size: the checkpoints
// beside them keep the log within its limit, another connection reads every
// commit, and closing copies the log into the file and removes it.
TEST_F(StoreTest, ManyCommitsKeepTheLogBoundedAndCloseRemovesIt) {
  // The table is outside the store's own schema, so the commits below can be made as large as the
  // test needs.
  ASSERT_OK(st->WithTx([](Tx& tx) -> Status {
    auto r = tx.Exec("CREATE TABLE bulk (n INTEGER, b BLOB)", {});
    return r ? Ok() : Fail(r.error());
  }));
  constexpr int64_t kPage = 4096;
  constexpr int64_t kBlob = 16 * kPage;  // sixteen pages or so per commit
  // Enough commits to write three times the page limit. Each blob is 16 * 4096 = 65536 bytes, so
  // the formula comes to 3 * kInlinePages / 16; a limit of 1600 pages, for instance, would give
  // 300 commits.
  const int64_t commits = 3 * detail::Checkpointer::kInlinePages * kPage / kBlob;
  const std::string wal = path + "-wal";
  uintmax_t largest = 0;
  for (int64_t i = 0; i < commits; ++i) {
    ASSERT_OK(st->WithTx([&](Tx& tx) -> Status {
      auto r = tx.Exec("INSERT INTO bulk VALUES (?, randomblob(?))", {i, kBlob});
      return r ? Ok() : Fail(r.error());
    }));
    // Measured after every commit, since the size at the end alone could hide an earlier peak.
    // This overload of file_size throws if the log is absent, so the log must exist while the
    // store is open.
    largest = std::max(largest, std::filesystem::file_size(wal));
  }
  // The limit, one commit's pages and the frame headers.
  const auto limit = static_cast<uintmax_t>(
      (detail::Checkpointer::kInlinePages + 2 * kBlob / kPage) * (kPage + 24));
  // The allowance above the limit is 2 * 65536 / 4096 = 32 pages, and each page counts as 4096 +
  // 24 bytes with its frame header. Without checkpoints the log would hold about three times the
  // limit and fail here.
  EXPECT_LE(largest, limit);
  // Joins count and byte total into one value, so a single read checks both. It runs before Close,
  // while the store is still open on the same file.
  EXPECT_EQ(RawOne(path, "SELECT count(*) || ' ' || sum(length(b)) FROM bulk"),
            std::to_string(commits) + " " + std::to_string(commits * kBlob));
  // With the log gone, the last commit can only be found in the main file. Its n is commits - 1
  // because the loop counts from zero.
  ASSERT_OK(st->Close());
  EXPECT_FALSE(std::filesystem::exists(wal));
  EXPECT_EQ(RawOne(path, "SELECT max(n) FROM bulk"), std::to_string(commits - 1));
}

// Another process inside a write transaction for as long as it likes: a file
// whose schema is current opens at once and reads; writes wait for the lock.
TEST_F(StoreTest, CurrentFileOpensWhileAnotherProcessHoldsTheWriteLock) {
  // The store is created and closed first, so the file's schema is already current when the lock
  // is taken.
  AddGame("game_a");
  ASSERT_OK(st->Close());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The uncommitted
  // name 'held' shows below which version a reader gets: in WAL mode it must be the last committed
  // one, "game_a".
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE games SET name = 'held'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // An open that began a write transaction even for a current schema would be stuck behind `other`
  // here.
  auto again = Store::Open(path, clock);
  ASSERT_TRUE(again) << again.error().what();
  EXPECT_EQ((*again)->GetGame("game_a")->Name, "game_a");
  // The lock has to be released before the UpsertGame below. Both connections live on this one
  // thread, so a write waiting for the lock would wait for something that cannot happen.
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  domain::Game g{.ID = "game_b", .Name = "B", .Slug = "b"};
  EXPECT_TRUE((*again)->UpsertGame(g));
}

// Builds a file with only two tables in an older shape, one row in each, and expects the open to
// add what is missing without losing the rows.
TEST(StoreOpen, OldSchemaGainsAddedColumns) {
  testing::TempDir dir;
  std::string path = dir.Sub("old.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, R"(
CREATE TABLE games (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, igdb_id INTEGER,
  steam_app_id INTEGER, cover_path TEXT, hero_path TEXT, icon_path TEXT, genres TEXT, release_year INTEGER,
  hidden INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE installations (id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  source TEXT NOT NULL, source_app_id TEXT, root_path TEXT NOT NULL, exe_path TEXT NOT NULL, size_bytes INTEGER,
  last_seen_at INTEGER NOT NULL, launch_uri TEXT, UNIQUE(game_id, root_path));
INSERT INTO games (id, name, slug, cover_path, created_at, updated_at) VALUES ('game_old', 'Old', 'old', NULL, 5, 6);
INSERT INTO installations (id, game_id, source, root_path, exe_path, last_seen_at)
  VALUES ('inst_old', 'game_old', 'steam', 'C:\G', 'C:\G\g.exe', 7);
)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The raw connection is closed first, so the open below is alone on the file.
  sqlite3_close(db);

  FakeClock clock;
  auto st = Store::Open(path, clock);
  ASSERT_TRUE(st) << st.error().what();
  auto cols = columns(path, "games");
  // The old table has 13 columns and three are added. ADD COLUMN appends at the end, so the new
  // ones are at 13 to 15. This is an ASSERT because the lines after it index into the list.
  ASSERT_EQ(cols.size(), 16u);
  EXPECT_EQ(cols[13], "last_played_at INTEGER 1 0 0");
  EXPECT_EQ(cols[14], "total_play_seconds INTEGER 1 0 0");
  EXPECT_EQ(cols[15], "video_path TEXT 1 '' 0");
  // Nine old columns plus the two for the install folder's size.
  EXPECT_EQ(columns(path, "installations").size(), 11u);

  Result<domain::Game> g = (*st)->GetGame("game_old");
  ASSERT_OK(g);
  // Fields not named here keep their defaults, so the comparison also proves that the NULL
  // cover_path and the added columns read back as default values.
  EXPECT_EQ(*g,
            (domain::Game{
                .ID = "game_old", .Name = "Old", .Slug = "old", .CreatedAt = 5, .UpdatedAt = 6}));
  Result<domain::Installation> i = (*st)->GetInstallation("inst_old");
  ASSERT_OK(i);
  // The existing row takes the added column's default of 0, and the NULL source_app_id reads as an
  // empty string.
  EXPECT_EQ(i->InstallDirSizeBytes, 0);
  EXPECT_EQ(i->SourceAppID, "");
  // Twelve is the length of the table list in SchemaAsBuilt: the ten tables the old file lacked
  // were created.
  EXPECT_EQ(Raw(path, "SELECT name FROM sqlite_master WHERE type = 'table'").size(), 12u);
}

// Separate connections opening one old file at once, as two processes would:
// each adds the missing columns inside its own immediate transaction, so none
// of them fails with "duplicate column name".
TEST(StoreOpen, ConcurrentOpensOfAnOldFileAllSucceed) {
  testing::TempDir dir;
  std::string path = dir.Sub("old.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "CREATE TABLE games (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, "
          "igdb_id INTEGER, steam_app_id INTEGER, cover_path TEXT, hero_path TEXT, icon_path TEXT, "
          "genres TEXT, release_year INTEGER, hidden INTEGER NOT NULL DEFAULT 0, "
          "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  constexpr int kOpeners = 6;
  FakeClock clock;
  // Holds every thread until all six have arrived, so that the opens overlap as much as possible.
  std::latch start(kOpeners);
  // Sized before any thread starts and written by each thread only at its own index, so no lock is
  // needed.
  std::vector<std::string> errors(kOpeners);
  {
    // The inner scope matters: the jthread destructors join at its end, so `errors` is read only
    // after every opener has finished.
    std::vector<std::jthread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      // `i` is captured by value, because the loop changes it while the threads run.
      openers.emplace_back([&, i] {
        start.arrive_and_wait();
        auto st = Store::Open(path, clock);
        if (!st) errors[i] = st.error().message();
      });
    }
  }
  for (int i = 0; i < kOpeners; ++i) EXPECT_EQ(errors[i], "") << "opener " << i;
  // Sixteen, so the three missing columns were added exactly once between all the openers.
  EXPECT_EQ(columns(path, "games").size(), 16u);
}

// A file whose tables lack what this store reads (a damaged file, or one of
// another program) is refused at the open and left as it is, rather than
// opened to answer every game with an error.
TEST(StoreOpen, AFileLackingAColumnIsRefusedAndKept) {
  testing::TempDir dir;
  std::string path = dir.Sub("foreign.db");
  FakeClock clock;
  {
    // The scope ends this store before the ALTER TABLE below changes the file.
    auto st = Store::Open(path, clock);
    ASSERT_TRUE(st) << st.error().what();
    domain::Game g{.ID = "game_1", .Name = "One", .Slug = "one"};
    ASSERT_OK((*st)->UpsertGame(g));
  }
  Raw(path, "ALTER TABLE snapshots DROP COLUMN content_hash");
  // A missing content_hash is refused, unlike the columns in OldSchemaGainsAddedColumns, which the
  // open adds. The message has to name both table and column.
  auto st = Store::Open(path, clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "schema: table snapshots of the file has no column content_hash");
  EXPECT_EQ(RawOne(path, "SELECT COUNT(*) FROM games"), "1");

  // content_hash is still missing, so this open meets a file with two defects. Only the prefix is
  // checked, which leaves open which of them is reported.
  Raw(path, "DROP TABLE play_sessions");
  st = Store::Open(path, clock);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("schema: ")) << st.error().message();
  EXPECT_EQ(RawOne(path, "SELECT COUNT(*) FROM games"), "1");
}

// SQLite creates a missing file but not missing folders, and the failed open must not leave part
// of the path behind.
TEST(StoreOpen, MissingFolderFailsAsPing) {
  testing::TempDir dir;
  FakeClock clock;
  auto st = Store::Open(dir.Sub("no/such/folder/velmorant.db"), clock);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("ping db: ")) << st.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("no")));
}

// The names hold characters with a meaning in a file: URI. Unescaped, '#' would cut the path, '?'
// would start the parameters, with mode=ro asking for a read-only open, and %41 would turn into
// 'A'.
TEST(StoreOpen, PathWithURICharactersNamesThatFile) {
  testing::TempDir dir;
  FakeClock clock;
  const std::string folder = dir.Sub("my saves #1 ?x=%41");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/v m#?mode=ro%20.db";
  {
    auto st = Store::Open(file, clock);
    ASSERT_TRUE(st) << st.error().what();
    domain::Game g{.ID = "g", .Name = "N", .Slug = "n"};
    ASSERT_OK((*st)->UpsertGame(g));
  }
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  std::set<std::string> top;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    top.insert(e.path().filename().string());
  // A path cut short at one of the special characters would leave a second entry beside the
  // folder.
  EXPECT_EQ(top, (std::set<std::string>{"my saves #1 ?x=%41"}));
  ASSERT_TRUE(names.contains("v m#?mode=ro%20.db")) << names.size() << " entries";
  // SQLite may keep -wal and -shm files next to the database, so the other entries need only begin
  // with its full name.
  for (const std::string& n : names) EXPECT_TRUE(n.starts_with("v m#?mode=ro%20.db")) << n;
  EXPECT_EQ(RawOne(file, "SELECT name FROM games"), "N");
}

TEST(StoreOpen, FileURIEscapesEveryReservedByte) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/tmp/velmorant.db", "file:///tmp/velmorant.db"},
      {"/a b/#?%/x.db", "file:///a%20b/%23%3F%25/x.db"},
      {"rel/x.db", "file:rel/x.db"},
      {"//net/x.db", "file:////net/x.db"},
      {"/d\xc3\xa9j\xc3\xa0/x.db", "file:///d%C3%A9j%C3%A0/x.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::FileURI(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace velmorant::sqlite

/*
 * Exercises the snapshot queries through the store: their order, the retention query, and the move
 * of archive paths to a new backup root, including its refusal and rollback. The SnapshotTest
 * fixture supplies two games and two save locations, since snapshot rows refer to both and foreign
 * keys are enforced. The last two tests need only the plain StoreTest and cover manifest overrides
 * and match memos.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/storage/sqlite/store_test_util.h"

namespace velmorant::sqlite {
namespace {

// Reduces a result to its ids in the order returned, so one comparison checks both content and
// order.
std::vector<std::string> ids(const std::vector<domain::Snapshot>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.ID);
  return out;
}

class SnapshotTest : public StoreTest {
 protected:
  // The base SetUp has to come first, because it prepares the store that the Add helpers write to.
  // Games go in before the save locations that refer to them.
  void SetUp() override {
    StoreTest::SetUp();
    AddGame("game_1");
    AddGame("game_2");
    AddSave("sav_1", "game_1", "C:\\S1");
    AddSave("sav_2", "game_1", "C:\\S2");
  }
};

TEST_F(SnapshotTest, OrdersBreakTiesByInsertion) {
  // Inserted out of time order, with two ties at 20.
  AddSnap("s_b", "game_1", "sav_1", 20);
  AddSnap("s_a", "game_1", "sav_1", 10);
  AddSnap("s_c", "game_1", "sav_1", 20);
  AddSnap("s_d", "game_1", "sav_2", 30);

  // Newest first: 30, then the tie at 20 with the later insert s_c ahead of s_b, then 10.
  EXPECT_EQ(ids(st->ListSnapshots("game_1").value()),
            (std::vector<std::string>{"s_d", "s_c", "s_b", "s_a"}));
  // The latest hash follows the same tie rule, and a location without snapshots gives an empty
  // string instead of an error.
  EXPECT_EQ(st->LatestSnapshotHash("game_1", "sav_1").value(), "h-s_c");
  EXPECT_EQ(st->LatestSnapshotHash("game_1", "sav_none").value(), "");
  EXPECT_EQ(st->CountSnapshots("sav_1").value(), 3);
  EXPECT_EQ(st->CountSnapshots("sav_none").value(), 0);

  // Oldest first, so the tie at 20 now resolves to s_b before s_c. Zero and -1 must select
  // nothing, as the result is what a retention pass deletes; 50 exceeds the three rows and returns
  // them all.
  struct Case {
    int64_t n;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {-1, {}},
      {2, {"s_a", "s_b"}},
      {3, {"s_a", "s_b", "s_c"}},
      {50, {"s_a", "s_b", "s_c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(st->OldestSnapshots("sav_1", c.n).value()), c.want) << "n=" << c.n;
  }
  EXPECT_TRUE(st->ListSnapshots("game_2").value().empty());
}

// Every field has a value other than its default, so a column left out or swapped in the row
// mapping shows up in the comparison.
TEST_F(SnapshotTest, InsertGetDelete) {
  domain::Snapshot n{.ID = "s_1",
                     .GameID = "game_1",
                     .LocationID = "sav_1",
                     .ArchivePath = "C:\\B\\a.zip",
                     .CreatedAt = 5,
                     .Trigger = "preRestore",
                     .TotalBytes = 10,
                     .CompressedBytes = 4,
                     .FileCount = 2,
                     .Encrypted = true,
                     .ContentHash = "abc",
                     .GameVersion = "1.2",
                     .Note = "n"};
  ASSERT_OK(st->InsertSnapshot(n));
  EXPECT_EQ(st->GetSnapshot("s_1").value(), n);
  // An existing id is an error; an insert does not replace the row.
  Status dup = st->InsertSnapshot(n);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: snapshots.id");
  ASSERT_OK(st->DeleteSnapshot("s_1"));
  EXPECT_TRUE(Is(st->GetSnapshot("s_1").error(), ErrNotFound));
  EXPECT_EQ(st->GetSnapshot("s_1").error().message(), "not found");
}

// Only paths strictly below the old root move. "D:\Backup2" merely shares the beginning and
// "D:\Backup" is the root itself, so both stay. What follows the root is kept unchanged:
// "D:/Backup/x.zip" becomes "E:\Saves" plus "/x.zip". For the drive root, "C:\" is trimmed to
// "C:", so "c:/y.zip" leaves "/y.zip" to append to "F:\Arch".
TEST_F(SnapshotTest, RebaseSnapshotPaths) {
  struct Case {
    const char* name;
    const char* oldRoot;
    const char* newRoot;
    std::vector<std::pair<const char*, const char*>> paths;  // before, after
    int64_t want;
  } cases[] = {
      {"folder root, any letter case, separator kept",
       "D:\\Backup\\",
       "E:\\Saves",
       {{"d:\\backup\\game\\a.zip", "E:\\Saves\\game\\a.zip"},
        {"D:\\Backup2\\a.zip", "D:\\Backup2\\a.zip"},
        {"D:\\Backup", "D:\\Backup"},
        {"D:/Backup/x.zip", "E:\\Saves/x.zip"},
        {"C:\\Backup\\y.zip", "C:\\Backup\\y.zip"}},
       2},
      {"drive root moves the whole drive",
       "C:\\",
       "F:\\Arch\\",
       {{"C:\\LorvenBackup\\g\\a.zip", "F:\\Arch\\LorvenBackup\\g\\a.zip"},
        {"c:/y.zip", "F:\\Arch/y.zip"},
        {"D:\\x.zip", "D:\\x.zip"}},
       2},
      {"forward-slash roots",
       "/home/me/Backups/",
       "/mnt/b",
       {{"/home/me/backups/g/a.zip", "/mnt/b/g/a.zip"},
        {"/home/me/Backups", "/home/me/Backups"},
        {"/home/me/BackupsOld/a.zip", "/home/me/BackupsOld/a.zip"}},
       1},
      {"case folded beyond ASCII",
       "D:\\\xd0\xa1\xd0\xbe\xd1\x85\xd1\x80",  // "D:\Сохр"
       "E:\\S",
       {{"d:\\\xd1\x81\xd0\xbe\xd1\x85\xd1\x80\\a.zip", "E:\\S\\a.zip"}},  // "d:\сохр\a.zip"
       1},
      {"a new root with trailing separators",
       "D:\\B",
       "E:\\N\\\\",
       {{"D:\\B\\a.zip", "E:\\N\\a.zip"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the ids s_0, s_1 and so on, which would collide with the rows of the case
    // before.
    Raw(path, "DELETE FROM snapshots");
    int i = 0;
    for (auto& [before, after] : c.paths) {
      AddSnap("s_" + std::to_string(i), "game_1", "sav_1", i, before);
      ++i;
    }
    Result<int64_t> n = st->RebaseSnapshotPaths(c.oldRoot, c.newRoot);
    ASSERT_OK(n);
    EXPECT_EQ(*n, c.want);
    i = 0;
    for (auto& [before, after] : c.paths) {
      // Checks the rows that should stay as well as those that moved; the returned count alone
      // would not show that the right ones changed.
      EXPECT_EQ(st->GetSnapshot("s_" + std::to_string(i++)).value().ArchivePath, after) << before;
    }
  }
}

// Each of these roots is empty once its trailing separators are trimmed. An empty root would place
// any path starting with a separator under it, and "\a.zip" would become "E:\New\a.zip"; the two
// rows are of that kind.
TEST_F(SnapshotTest, RebaseRefusesAnEmptyOldRoot) {
  AddSnap("s_1", "game_1", "sav_1", 1, "\\a.zip");
  AddSnap("s_2", "game_1", "sav_1", 2, "/home/me/a.zip");
  for (const char* root : {"", "\\", "/", "\\/\\"}) {
    Result<int64_t> n = st->RebaseSnapshotPaths(root, "E:\\New");
    ASSERT_FALSE(n) << root;
    EXPECT_TRUE(Is(n.error(), ErrEmptyOldRoot)) << root;
  }
  EXPECT_EQ(st->GetSnapshot("s_1").value().ArchivePath, "\\a.zip");
  EXPECT_EQ(st->GetSnapshot("s_2").value().ArchivePath, "/home/me/a.zip");
}

TEST_F(SnapshotTest, RebaseFailureRollsBackEveryRow) {
  AddSnap("s_1", "game_1", "sav_1", 1, "D:\\B\\1.zip");
  AddSnap("s_2", "game_1", "sav_1", 2, "D:\\B\\2.zip");
  AddSnap("s_3", "game_1", "sav_1", 3, "D:\\B\\3.zip");
  // The second update of the pass fails; the first has already been written.
  ASSERT_OK(st->WithTx([](Tx& tx) -> Status {
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. That s_1
    // returns to its old path is therefore due to the rollback around the whole pass.
    Result<int64_t> r = tx.Exec(
        "CREATE TRIGGER fail_second BEFORE UPDATE OF archive_path ON snapshots WHEN OLD.id = 's_2' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    if (!r) return Fail(r.error());
    return Ok();
  }));
  Result<int64_t> n = st->RebaseSnapshotPaths("D:\\B", "E:\\N");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "injected failure");
  for (const char* id : {"s_1", "s_2", "s_3"}) {
    EXPECT_TRUE(st->GetSnapshot(id).value().ArchivePath.starts_with("D:\\B\\")) << id;
  }
  // The store is usable afterwards: no transaction was left open.
  Raw(path, "DROP TRIGGER fail_second");
  // With the trigger gone the same call moves all three rows, so the failed attempt left nothing
  // half done.
  Result<int64_t> again = st->RebaseSnapshotPaths("D:\\B", "E:\\N");
  ASSERT_OK(again);
  EXPECT_EQ(*again, 3);
}

// Deleting the location also removes its snapshot rows through the cascade, while the archive on
// disk stays.
TEST_F(SnapshotTest, DeletingASaveLocationKeepsArchiveFiles) {
  std::string zip = dir.Sub("a.zip");
  std::ofstream(zip) << "PK";
  AddSnap("s_1", "game_1", "sav_1", 1, zip);
  AddSnap("s_2", "game_1", "sav_2", 2);
  ASSERT_OK(st->DeleteSaveLocation("sav_1"));
  EXPECT_EQ(ids(st->ListSnapshots("game_1").value()), (std::vector<std::string>{"s_2"}));
  EXPECT_TRUE(std::filesystem::exists(zip));
}

TEST_F(StoreTest, ManifestOverride) {
  AddGame("game_1");
  EXPECT_EQ(st->GetManifestOverride("game_1").value(), "");
  ASSERT_OK(st->SetManifestOverride("game_1", "First"));
  // Moves the clock so that updated_at shows the second call's time, not the first one's.
  clock.SetUnix(1'700'000'100);
  ASSERT_OK(st->SetManifestOverride("game_1", "Second"));
  EXPECT_EQ(st->GetManifestOverride("game_1").value(), "Second");
  // A single row proves that the second call replaced the first pin instead of adding another.
  EXPECT_EQ(Raw(path, "SELECT manifest_key, updated_at FROM game_overrides"),
            (std::vector<std::vector<std::string>>{{"Second", "1700000100"}}));
  // An empty key deletes the row, so a cleared pin and one never set look the same to a reader.
  ASSERT_OK(st->SetManifestOverride("game_1", ""));
  EXPECT_EQ(RawOne(path, "SELECT COUNT(*) FROM game_overrides"), "0");
  EXPECT_EQ(st->GetManifestOverride("game_1").value(), "");
  // SQLite enforces foreign keys only where a connection turns them on; this error shows that the
  // store's connection does.
  Status s = st->SetManifestOverride("game_none", "K");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "FOREIGN KEY constraint failed");
}

// The whole-library reads give what the per-game reads give, for every game
// holding a row: pins that are not empty, and every memo.
TEST_F(StoreTest, EveryPinAndMemoInOneRead) {
  AddGame("game_1");
  AddGame("game_2");
  AddGame("game_3");
  ASSERT_OK(st->SetManifestOverride("game_1", "First"));
  ASSERT_OK(st->SetManifestOverride("game_2", "Second"));
  // Clears the pin again, so game_2 must be missing from the list below.
  ASSERT_OK(st->SetManifestOverride("game_2", ""));
  ASSERT_OK(st->SetMatchMemo("game_1", {.Fingerprint = "f1", .Title = "First"}));
  // A memo with an empty title still counts, unlike a pin with an empty key.
  ASSERT_OK(st->SetMatchMemo("game_3", {.Fingerprint = "f3", .Title = ""}));
  EXPECT_EQ(st->ListManifestOverrides().value(),
            (std::vector<std::pair<std::string, std::string>>{{"game_1", "First"}}));
  auto memos = st->ListMatchMemos().value();
  // Sorted here so that the checks by index do not depend on the order of the listing.
  std::sort(memos.begin(), memos.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0].first, "game_1");
  EXPECT_EQ(memos[0].second, st->GetMatchMemo("game_1").value());
  EXPECT_EQ(memos[1].first, "game_3");
  EXPECT_EQ(memos[1].second, st->GetMatchMemo("game_3").value());
}

}  // namespace
}  // namespace velmorant::sqlite

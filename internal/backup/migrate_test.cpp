/*
 * Runs Engine::MigrateSave between two folders of one game on the test machine and checks the
 * files, the database rows and the error texts. The cases follow the order of the method: refusals
 * first, then the safety snapshot, then the copy, and last the refreshed figures of the
 * destination. Several failures are told apart by the start of their message, which names the
 * stage that stopped, so rewording those messages in the engine breaks these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/backup/engine_fixture.h"
#include "internal/platform/fs/fs_fake.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;

class MigrateTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // slot1.sav lies on both sides with different content, so a read of the destination shows
    // whether it was overwritten; keep.sav exists only there and must outlive a copy.
    machine.File("C:\\Old\\Saves\\slot1.sav", "one")
        .File("C:\\Old\\Saves\\profiles\\p.cfg", "cfg")
        .File("C:\\New\\Saves\\slot1.sav", "stale")
        .File("C:\\New\\Saves\\keep.sav", "keep");
    src = AddLocation("sav_src", "C:\\Old\\Saves");
    dst = AddLocation("sav_dst", "C:\\New\\Saves");
  }

  Status Migrate(const std::string& from, const std::string& to) {
    return eng->MigrateSave(Context::Background(), game.ID, from, to);
  }

  // The rows as they stood at set-up. A migration writes new figures to the database, not here, so
  // a test that wants them reads the row again by ID.
  domain::SaveLocation src, dst;
};

TEST_F(MigrateTest, RefusalTexts) {
  domain::Game other{.ID = "game_0000000000000002", .Name = "Other", .Slug = "other"};
  ASSERT_TRUE(db->UpsertGame(other));
  AddLocation("sav_foreign", "C:\\Foreign", other.ID);
  AddLocation("sav_gone", "C:\\Gone\\Saves");
  // The same folder as sav_src in another letter case: the ids differ, so only the comparison of
  // canonical paths can refuse it.
  AddLocation("sav_case", "c:\\old\\SAVES");
  AddLocation("sav_inside", "C:\\Old\\Saves\\profiles");
  struct Case {
    std::string from, to, text;
  };
  // Listed in the order MigrateSave makes its checks. Each pair passes the checks before its own,
  // so moving a check in the engine can change which text a pair gets.
  const std::vector<Case> cases = {
      {"sav_src", "sav_src", "источник и назначение совпадают"},
      {"sav_nope", "sav_dst", "источник: not found"},
      {"sav_src", "sav_nope", "назначение: not found"},
      {"sav_src", "sav_foreign", "локации принадлежат разным играм"},
      {"sav_gone", "sav_dst", "источник недоступен: "},
      {"sav_src", "sav_case", "источник и назначение совпадают"},
      {"sav_src", "sav_inside", "назначение находится внутри источника"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    Status st = Migrate(c.from, c.to);
    ASSERT_FALSE(st);
    // Only the beginning is compared, because "источник недоступен: " is followed by the error of
    // the failed Stat.
    EXPECT_EQ(st.error().message().substr(0, c.text.size()), c.text);
  }
  // Nothing was copied and no safety snapshot was needed for a refusal.
  EXPECT_EQ(Read("C:\\New\\Saves\\slot1.sav"), "stale");
  EXPECT_TRUE(db->ListSnapshots(game.ID)->empty());
}

TEST_F(MigrateTest, CopiesAfterTheSafetySnapshot) {
  ASSERT_TRUE(Migrate(src.ID, dst.ID));
  EXPECT_EQ(Read("C:\\New\\Saves\\slot1.sav"), "one");
  EXPECT_EQ(Read("C:\\New\\Saves\\profiles\\p.cfg"), "cfg");
  EXPECT_EQ(Read("C:\\New\\Saves\\keep.sav"), "keep");
  EXPECT_EQ(Read("C:\\Old\\Saves\\slot1.sav"), "one");

  // The destination's old content is in a "preMigrate" snapshot.
  auto snaps = db->ListSnapshots(game.ID);
  ASSERT_TRUE(snaps);
  // The safety snapshot covers the whole game, so the source gets a row as well as the
  // destination.
  ASSERT_EQ(snaps->size(), 2u);
  for (const auto& s : *snaps) EXPECT_EQ(s.Trigger, "preMigrate");
  auto row = db->GetSaveLocation(dst.ID);
  // The figures are measured again after the copy: slot1.sav (3 bytes), profiles\p.cfg (3) and
  // keep.sav (4) make 3 files and 10 bytes.
  EXPECT_EQ(row->FileCount, 3);
  EXPECT_EQ(row->SizeBytes, 10);
}

TEST_F(MigrateTest, FailedSafetySnapshotCopiesNothing) {
  // The fault hits the archive while it still has its temporary name, so the backup fails before
  // the copy starts.
  fs::testing::InjectFault(fs::testing::Op::Write, ".zip.tmp", Error("no space left on device"),
                           -1);
  Status st = Migrate(src.ID, dst.ID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind(
                "не удалось сохранить сейвы перед переносом — ничего не тронуто: бэкап ", 0),
            0u)
      << st.error().message();
  EXPECT_EQ(Read("C:\\New\\Saves\\slot1.sav"), "stale");
  // The set-up leaves this folder out of the destination, so its presence would show that the copy
  // had begun.
  EXPECT_FALSE(fs::Exists("C:\\New\\Saves\\profiles"));
}

TEST_F(MigrateTest, SingleFileIntoFolderKeepsItsName) {
  machine.File("C:\\Old\\profile.dat", "p");
  domain::SaveLocation file = AddLocation("sav_file", "C:\\Old\\profile.dat");
  ASSERT_TRUE(Migrate(file.ID, dst.ID));
  EXPECT_EQ(Read("C:\\New\\Saves\\profile.dat"), "p");

  // Into the folder that already holds it: the file would be copied onto itself.
  domain::SaveLocation parent = AddLocation("sav_parent", "C:\\Old");
  // The two location paths differ, a file and its folder; they collide only once the file's name
  // is joined to the folder, which MigrateSave checks separately.
  Status st = Migrate(file.ID, parent.ID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "источник и назначение совпадают");
  EXPECT_EQ(Read("C:\\Old\\profile.dat"), "p");
}

TEST_F(MigrateTest, AnotherGamesFilesAndLinksInTheDestinationAreLeftAlone) {
  domain::Game other{.ID = "game_0000000000000002", .Name = "Other", .Slug = "other"};
  ASSERT_TRUE(db->UpsertGame(other));
  machine.File("C:\\New\\Saves\\profiles\\p.cfg", "other game's")
      .File("C:\\Outside\\victim.sav", "victim");
  AddLocation("sav_other", "C:\\New\\Saves\\profiles", other.ID);
  // A link planted where the copy of slot1.sav is written first.
  std::filesystem::create_symlink(machine.Host("C:\\Outside\\victim.sav"),
                                  machine.Host("C:\\New\\Saves\\slot1.sav.vtrestore.tmp"));

  MigrateResult res;
  ASSERT_TRUE(eng->MigrateSave(Context::Background(), game.ID, src.ID, dst.ID, &res));
  EXPECT_EQ(Read("C:\\New\\Saves\\slot1.sav"), "one");
  // Lstat does not follow links, so this shows that slot1.sav is itself a file and not the planted
  // link renamed into place.
  EXPECT_TRUE(fs::Lstat("C:\\New\\Saves\\slot1.sav")->isRegular);
  EXPECT_FALSE(fs::Lstat("C:\\New\\Saves\\slot1.sav.vtrestore.tmp"));
  EXPECT_EQ(Read("C:\\Outside\\victim.sav"), "victim");
  EXPECT_EQ(Read("C:\\New\\Saves\\profiles\\p.cfg"), "other game's");
  // Of the two source files slot1.sav is copied and p.cfg is skipped; a skip is counted but does
  // not fail the migration.
  EXPECT_EQ(res.Files, 1);
  EXPECT_EQ(res.SkippedOtherGame, 1);
  EXPECT_EQ(res.FirstSkippedOtherGame, "C:\\New\\Saves\\profiles\\p.cfg");
  EXPECT_EQ(ToJSON(res)["skippedOtherGame"], 1);

  // A folder of the destination that is a link out is never written through.
  ASSERT_TRUE(db->DeleteSaveLocation("sav_other"));
  ASSERT_TRUE(fs::RemoveAll("C:\\New\\Saves\\profiles"));
  std::filesystem::create_symlink(machine.Host("C:\\Outside"),
                                  machine.Host("C:\\New\\Saves\\profiles"));
  Status st = Migrate(src.ID, dst.ID);
  ASSERT_FALSE(st);
  // This prefix comes from the copy stage, so the safety snapshot before it succeeded.
  EXPECT_EQ(st.error().message().rfind("копирование: ", 0), 0u) << st.error().message();
  EXPECT_FALSE(fs::Exists("C:\\Outside\\p.cfg"));
}

// A folder source reports "копирование: ", a single file "копирование файла: ". Only the text is
// checked, since MigrateSave does not undo files copied before the failure.
TEST_F(MigrateTest, CopyFailureIsReported) {
  fs::testing::InjectFault(fs::testing::Op::Open, "C:\\New\\Saves\\profiles\\p.cfg",
                           Error("access denied"), -1);
  Status st = Migrate(src.ID, dst.ID);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("копирование: ", 0), 0u) << st.error().message();
}

}  // namespace
}  // namespace velmorant::backup

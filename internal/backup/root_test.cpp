// The backup root on a real machine: a disk that is away and comes back, a
// disk that is full, a root placed inside (or around) a save location.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/layout.h"
#include "internal/testing/mounts.h"
#include "internal/util/ids.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;
namespace stdfs = std::filesystem;

class RootTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    machine.File("C:\\Saves\\A\\slot1.sav", "one").File("C:\\Saves\\A\\sub\\b.sav", "two");
    machine.File("C:\\Saves\\B.sav", "single");
    AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\A"), "C:\\Saves\\A");
    AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\B.sav"), "C:\\Saves\\B.sav");
  }

  void SetRoot(const std::string& root) {
    cfg.Update([&](config::Config& c) { c.BackupRoot = root; });
  }

  size_t Rows() {
    auto rows = db->ListAllSnapshots();
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? rows->size() : 0;
  }

  // Every file below a host folder, by relative path.
  std::vector<std::string> HostFiles(const std::string& host) {
    std::vector<std::string> out;
    if (!stdfs::exists(host)) return out;
    for (const auto& e : stdfs::recursive_directory_iterator(host))
      if (!e.is_directory()) out.push_back(stdfs::relative(e.path(), host).string());
    return out;
  }

  // Each snapshot restores its location's content as it was backed up.
  void EveryRowRestores(const std::vector<domain::Snapshot>& made, const std::string& one,
                        const std::string& single) {
    machine.File("C:\\Saves\\A\\slot1.sav", "changed").File("C:\\Saves\\B.sav", "changed");
    for (const domain::Snapshot& s : made) {
      SCOPED_TRACE(s.ArchivePath);
      auto r = eng->RestoreWithProgress(Context::Background(), s.ID, true, nullptr);
      ASSERT_TRUE(r) << r.error().message();
    }
    EXPECT_EQ(Read("C:\\Saves\\A\\slot1.sav"), one);
    EXPECT_EQ(Read("C:\\Saves\\A\\sub\\b.sav"), "two");
    EXPECT_EQ(Read("C:\\Saves\\B.sav"), single);
  }
};

// A root whose folder is not there (renamed away, or its disk unmounted
// from the mount point below the root) is away, not empty: its rows stay,
// the reconcile says so, a backup fails with that text and writes nothing
// under the bare path; once back, every row is there and restores.
TEST_F(RootTest, ARootThatIsAwayKeepsItsRowsAndTakesNoBackup) {
  testing::Mounts mounts;
  struct Way {
    const char* name;
    std::string root;
    std::string bare;  // what is left at the root's place while away ("" = nothing)
    std::function<bool()> setUp, away, back;
  };
  const std::string disk = machine.Host("C:\\Disk"), point = machine.Host("C:\\Ext");
  std::vector<Way> ways{
      {"renamed away", "C:\\Backups", "", [] { return true; },
       [&] { return stdfs::rename(machine.Host("C:\\Backups"), disk + ".away"), true; },
       [&] { return stdfs::rename(disk + ".away", machine.Host("C:\\Backups")), true; }},
  };
  if (mounts.Available()) {
    ways.push_back({"its disk unmounted", "C:\\Ext\\Backups", "C:\\Ext",
                    [&] {
                      machine.Dir("C:\\Disk\\Backups").Dir("C:\\Ext");
                      return mounts.Bind(disk, point);
                    },
                    [&] { return mounts.Unmount(point); },
                    [&] { return mounts.Bind(disk, point); }});
  } else {
    ADD_FAILURE() << "no private mount namespace: the unmounted disk is not tried";
  }
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    clock.Advance(std::chrono::minutes(1));  // each way's snapshots have stamps of their own
    ASSERT_TRUE(w.setUp());
    SetRoot(w.root);
    const std::string one = std::string("one, ") + w.name,
                      single = std::string("single, ") + w.name;
    machine.File("C:\\Saves\\A\\slot1.sav", one).File("C:\\Saves\\B.sav", single);
    auto made = Backup();
    ASSERT_EQ(made.size(), 2u);
    const size_t rows = Rows();

    ASSERT_TRUE(w.away());
    ASSERT_FALSE(fs::Exists(w.root));
    auto rec = eng->Reconcile(Context::Background());
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().message(), "папка бэкапов недоступна: " + w.root);
    EXPECT_EQ(Rows(), rows);

    machine.File("C:\\Saves\\A\\slot1.sav", "one, played on");
    auto r = eng->BackupGame(Context::Background(), game.ID, "manual");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->Made.empty());
    ASSERT_EQ(r->Failed.size(), 1u);  // B.sav is unchanged: no write was needed
    EXPECT_EQ(r->Failed[0].Path, "C:\\Saves\\A");
    EXPECT_EQ(r->Failed[0].Error,
              "не удалось сохранить C:\\Saves\\A: папка бэкапов недоступна: " + w.root);
    EXPECT_FALSE(fs::Exists(w.root));
    if (!w.bare.empty()) {
      EXPECT_EQ(HostFiles(machine.Host(w.bare)), std::vector<std::string>{});
    }
    EXPECT_EQ(Rows(), rows);

    ASSERT_TRUE(w.back());
    auto again = eng->Reconcile(Context::Background());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->DeadSnapshots, 0);
    EXPECT_EQ(Rows(), rows);
    EveryRowRestores(made, one, single);
  }
}

// A backup onto a full disk fails with the disk's reason for the location
// that did not fit, keeps the one that did, and leaves no partial archive.
TEST_F(RootTest, AFullDiskFailsTheBackupAndSaysWhy) {
  testing::Mounts mounts;
  if (!mounts.Available()) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_TRUE(mounts.Tmpfs(machine.Host("C:\\Backups"), 64 << 10));
  std::mt19937 rng(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  machine.File("C:\\Saves\\A\\big.bin", noise);

  auto r = eng->BackupGame(Context::Background(), game.ID, "manual");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Made.size(), 1u);
  EXPECT_EQ(r->Made[0].LocationID, util::SaveLocationID(game.ID, "C:\\Saves\\B.sav"));
  ASSERT_EQ(r->Failed.size(), 1u);
  EXPECT_EQ(r->Failed[0].Error.rfind("не удалось сохранить C:\\Saves\\A: ", 0), 0u)
      << r->Failed[0].Error;
  EXPECT_TRUE(r->Failed[0].Error.ends_with(": нет места на диске")) << r->Failed[0].Error;
  EXPECT_EQ(Rows(), 1u);
  for (const std::string& f : HostFiles(machine.Host("C:\\Backups")))
    EXPECT_FALSE(f.ends_with(".tmp")) << f;
  EXPECT_EQ(ToJSON(*r)["failures"][0]["error"], r->Failed[0].Error);
}

// A root inside a save location (watched or not), or one holding a
// location, would back its own backups up: both ways of setting it refuse,
// by the spelling and by the folder on the disk.
TEST_F(RootTest, ARootInsideOrAroundASaveLocationIsRefused) {
  machine.Dir("C:\\Saves\\A\\Backups");
  ASSERT_TRUE(fs::Symlink("C:\\Saves\\A", "C:\\LinkToA"));
  struct Case {
    const char* name;
    std::string root;
    std::string location;  // "" = allowed
  } cases[] = {
      {"inside a folder location", "C:\\Saves\\A\\Backups", "C:\\Saves\\A"},
      {"inside it in other letter case", "c:\\saves\\a\\Backups", "C:\\Saves\\A"},
      {"inside it through a link", "C:\\LinkToA\\Backups", "C:\\Saves\\A"},
      {"around every location", "C:\\Saves", "C:\\Saves\\A"},
      {"the location itself", "C:\\Saves\\B.sav", "C:\\Saves\\B.sav"},
      {"beside them", "C:\\Elsewhere\\Backups", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = CheckRootPlace(c.root, *db);
    auto moved = eng->RelocateRoot(Context::Background(), c.root, false, nullptr);
    if (c.location.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(moved) << moved.error().message();
      continue;
    }
    const std::string want =
        "папка бэкапов не может быть внутри папки сейвов или содержать её: " + c.location;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), want);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), want);
    EXPECT_EQ(cfg.Snapshot().BackupRoot, "C:\\Backups");
  }
}

}  // namespace
}  // namespace velmorant::backup

/*
 * Runs the storage overview and the removal check against a simulated Windows machine and a real
 * SQLite store kept on its C: drive. The fixture's helpers add games and installation rows, with
 * or without a folder on disk, and then build the overview. The tests change the machine or the
 * store between builds and look at both the returned items and the rows left in the store, because
 * building also prunes. They cover letters sharing a disk, an unplugged drive, totals with nested
 * folders, saves and snapshots with their JSON, and the reasons that block a removal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/cleanup/cleanup.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace velmorant::cleanup {
namespace {

class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C: is not added here because the machine already has it. D: gets the default drive type, and
    // E: is the disk that a test can unplug.
    m.Drive('d').Drive('e', platform::DriveType::Removable).Dir(R"(C:\db)");
    // SQLite opens a file of the host system, so the Windows path has to be translated first.
    auto st = sqlite::Store::Open(m.Host(R"(C:\db\velmorant.db)"));
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
  }

  void Game(const std::string& id, const std::string& name) {
    domain::Game g{.ID = id, .Name = name, .Slug = id};
    ASSERT_TRUE(db->UpsertGame(g));
  }
  // An installation row; the folder is made when `make`.
  void Inst(const std::string& id, const std::string& game, const std::string& root,
            int64_t size = 0, bool make = true, const std::string& exe = "game.exe") {
    if (make) m.Dir(root);
    // The source is fixed to "standalone", which is why the tests expect "delete" among the
    // methods.
    domain::Installation i{.ID = id,
                           .GameID = game,
                           .Source = "standalone",
                           .RootPath = root,
                           .ExePath = root + "\\" + exe};
    ASSERT_TRUE(db->UpsertInstallation(i));
    // With size 0 no measurement is stored, so the row stays unmeasured.
    if (size > 0) {
      ASSERT_TRUE(db->UpdateInstallDirSize(id, size));
    }
  }
  Overview Build(const Paths& p = {}) {
    // The empty running game id means that no item is marked as running.
    auto ov = Service(db.get(), *platform::Current()).Build(p, "");
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; on failure the
    // tests get an empty overview.
    EXPECT_TRUE(ov) << ov.error().message();
    return ov ? *ov : Overview{};
  }
  bool Stored(const std::string& id) { return db->GetInstallation(id).has_value(); }
  // The pointer goes into the caller's overview, so it dangles once `ov` is reassigned. It is null
  // for an installation that was not listed.
  const Item* ItemOf(const Overview& ov, const std::string& id) {
    for (const Item& it : ov.Items) {
      if (it.InstallationID == id) return &it;
    }
    return nullptr;
  }

  // Declared before the store, so the store is closed before the machine that holds its file goes
  // away.
  velmorant::testing::TestMachine m;
  std::unique_ptr<sqlite::Store> db;
};

// Letters on one host file system are one disk: one card, whose totals and
// free space are counted once, and the games on every letter of it.
TEST_F(OverviewTest, LettersOnOneFileSystemAreOneDisk) {
  // Five letters on two disks: C:, D: and F: share one, E: and G: the other.
  m.Drive('f').Drive('g').SameDisk('d', 'c').SameDisk('f', 'c').SameDisk('g', 'e');
  Game("g1", "Alpha");
  Game("g2", "Bravo");
  Game("g3", "Charlie");
  Game("g4", "Delta");
  Inst("i_c", "g1", R"(C:\Play\Alpha)", 100);
  Inst("i_d", "g2", R"(D:\Play\Bravo)", 20);
  Inst("i_f", "g3", R"(F:\Play\Charlie)", 3);
  Inst("i_g", "g4", R"(G:\Play\Delta)", 7);
  Inst("i_gone", "g4", R"(F:\Play\Gone)", 1, /*make=*/false);

  Overview ov = Build();
  std::vector<std::string> letters;
  for (const Drive& d : ov.Drives) letters.push_back(d.Letter);
  // C: stands for D: and F:; E: (the lower letter) for G:.
  ASSERT_EQ(letters, (std::vector<std::string>{"C:", "E:"}));
  EXPECT_TRUE(ov.Drives[0].System);
  // 100 from C:, 20 from D: and 3 from F:, all filed under C:.
  EXPECT_EQ(ov.Drives[0].GamesBytes, 123);
  EXPECT_EQ(ov.Drives[0].GamesCount, 3);
  EXPECT_EQ(ov.Drives[1].GamesBytes, 7);
  for (const char* id : {"i_c", "i_d", "i_f"}) EXPECT_EQ(ItemOf(ov, id)->Drive, "C:") << id;
  EXPECT_EQ(ItemOf(ov, "i_g")->Drive, "E:");
  // The item is shown under C:, but its path must keep the real letter.
  EXPECT_EQ(ItemOf(ov, "i_f")->RootPath, R"(F:\Play\Charlie)");
  // A folder gone from a letter that has no card of its own is still pruned.
  EXPECT_FALSE(Stored("i_gone"));

  // The system drive stands for its disk even when a lower letter shares it.
  m.Drive('b').SameDisk('b', 'c');
  ov = Build();
  EXPECT_EQ(ov.Drives[0].Letter, "C:");
  EXPECT_EQ(ov.Drives.size(), 2u);
}

TEST_F(OverviewTest, DrivesPruningAndTotals) {
  Game("g1", "Alpha");
  Game("g2", "Bravo");
  Game("g3", "Charlie");
  Inst("i_alpha", "g1", R"(D:\Play\Alpha)", 100);
  Inst("i_nested", "g1", R"(D:\Play\Alpha\Addon)", 40);  // inside Alpha: counted once
  Inst("i_share1", "g2", R"(D:\Shared)", 70);            // two games, one folder
  // Differs from the row above in case and by a trailing backslash, so the totals come out right
  // only if both give the same key.
  Inst("i_share2", "g3", R"(d:\shared\)", 70);
  Inst("i_games", "g2", R"(C:\Games)", 500);                    // a shared folder name
  Inst("i_gone", "g3", R"(D:\Play\Gone)", 10, /*make=*/false);  // vanished from a present drive
  Inst("i_card", "g3", R"(E:\Portable\Charlie)", 30);           // on the removable disk
  Inst("i_noexe", "g3", R"(D:\Play\NoExe)", 0, false, "_NO_EXE_");

  // Unplug the removable disk: its folder behind the drive link is gone.
  const std::string card = m.DriveHost('e');
  const std::string parked = card + ".unplugged";
  // Renaming the host folder behind E: makes the drive vanish without touching the store.
  std::filesystem::rename(card, parked);

  Overview ov = Build();
  std::vector<std::string> letters;
  for (const Drive& d : ov.Drives) letters.push_back(d.Letter);
  EXPECT_EQ(letters, (std::vector<std::string>{"C:", "D:"}));
  EXPECT_TRUE(ov.Drives[0].System);
  EXPECT_FALSE(ov.Drives[1].System);
  EXPECT_GT(ov.Drives[1].TotalBytes, 0);

  // Only i_gone qualifies: D: is present and the folder is missing. i_card is on an absent drive,
  // and i_noexe is skipped before its folder is checked.
  EXPECT_EQ(ov.Pruned, 1);
  EXPECT_FALSE(Stored("i_gone"));
  EXPECT_TRUE(Stored("i_card"));   // absent drive: kept, not listed
  EXPECT_TRUE(Stored("i_noexe"));  // sentinel: never listed, never pruned
  EXPECT_EQ(ItemOf(ov, "i_card"), nullptr);
  EXPECT_EQ(ItemOf(ov, "i_noexe"), nullptr);
  EXPECT_EQ(ItemOf(ov, "i_gone"), nullptr);

  // D: counts Alpha (nested Addon folded in) and the shared folder once.
  EXPECT_EQ(ov.Drives[1].GamesBytes, 170);
  // 100 for Alpha plus 70 for the shared folder. Addon's 40 lies within Alpha, and the second row
  // of the shared folder has the same key as the first.
  EXPECT_EQ(ov.Drives[1].GamesCount, 2);
  // The 500 stored for C:\Games is not added, because shared folders are left out of the totals.
  EXPECT_EQ(ov.Drives[0].GamesBytes, 0);

  const Item* games = ItemOf(ov, "i_games");
  ASSERT_NE(games, nullptr);
  EXPECT_TRUE(games->SharedFolder);
  EXPECT_EQ(games->SizeBytes, 0);
  EXPECT_FALSE(games->SizeKnown);
  // The text says that the install folder is the common folder "Games".
  EXPECT_EQ(games->Blocked, "папка установки — общая папка «Games»");

  // The text says that another game is installed inside. Each of the two rows names the other's
  // game.
  EXPECT_EQ(ItemOf(ov, "i_share1")->Blocked, "внутри установка другой игры: Charlie");
  EXPECT_EQ(ItemOf(ov, "i_share2")->Blocked, "внутри установка другой игры: Bravo");
  EXPECT_EQ(ItemOf(ov, "i_alpha")->OtherInstalls,
            (std::vector<std::string>{R"(D:\Play\Alpha\Addon)"}));
  // Addon belongs to the same game, so it does not block Alpha. "archive" is missing because this
  // build has no archive root.
  EXPECT_EQ(ItemOf(ov, "i_alpha")->Methods, (std::vector<std::string>{"delete"}));

  // Plugged in again: listed once more.
  std::filesystem::rename(parked, card);
  // The row survived the absence of its drive, so the game returns without being added again, and
  // the archive root now adds "archive".
  ov = Build({.archiveRoot = R"(D:\Archive)"});
  ASSERT_NE(ItemOf(ov, "i_card"), nullptr);
  EXPECT_EQ(ItemOf(ov, "i_card")->Drive, "E:");
  EXPECT_EQ(ItemOf(ov, "i_card")->Methods, (std::vector<std::string>{"delete", "archive"}));
  bool removable = false;
  for (const Drive& d : ov.Drives) removable = removable || (d.Letter == "E:" && d.Removable);
  EXPECT_TRUE(removable);
}

TEST_F(OverviewTest, SavesSnapshotsAndJSON) {
  Game("g1", "Alpha");
  Inst("i1", "g1", R"(D:\Play\Alpha)");
  for (auto [id, path, mtime] : {std::tuple{"s1", R"(D:\Play\Alpha\saves)", 10},
                                 std::tuple{"s2", R"(C:\users\tester\Saved Games\Alpha)", 30},
                                 std::tuple{"s3", "mtp://switch/alpha", 50}}) {
    domain::SaveLocation loc{
        .ID = id, .GameID = "g1", .Path = path, .Kind = "custom", .SizeBytes = 5, .Mtime = mtime};
    ASSERT_TRUE(db->UpsertSaveLocation(loc));
  }
  // Inserted oldest first, so a LastBackupAt of 200 shows that the order comes from the snapshot
  // times.
  for (auto [id, at] : {std::pair{"snap1", 100}, std::pair{"snap2", 200}}) {
    domain::Snapshot s{.ID = id,
                       .GameID = "g1",
                       .LocationID = "s1",
                       .ArchivePath = "x.zip",
                       .CreatedAt = at,
                       .Trigger = "manual"};
    ASSERT_TRUE(db->InsertSnapshot(s));
  }
  Overview ov = Build();
  const Item* it = ItemOf(ov, "i1");
  ASSERT_NE(it, nullptr);
  // Three locations are stored, but the MTP one is not counted, which leaves 2 × 5 = 10 bytes.
  EXPECT_EQ(it->SaveCount, 2);
  EXPECT_EQ(it->SaveBytes, 10);
  EXPECT_TRUE(it->SavesInsideInstall);
  ASSERT_EQ(it->Saves.size(), 2u);
  EXPECT_EQ(it->Saves[0].Mtime, 30);  // newest first
  EXPECT_FALSE(it->Saves[0].InsideInstall);
  EXPECT_TRUE(it->Saves[1].InsideInstall);
  EXPECT_EQ(it->SnapshotCount, 2);
  EXPECT_EQ(it->LastBackupAt, 200);

  nlohmann::ordered_json j = ToJSON(ov);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["items"][0].items()) keys.push_back(k);
  // The six optional keys are absent because this game has no cover, icon, Steam id, build,
  // uninstaller or block.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "installationId", "gameId",       "gameName",           "source",
                      "clientPresent",  "group",        "rootPath",           "drive",
                      "sizeBytes",      "sizeKnown",    "lastPlayedAt",       "totalPlaySeconds",
                      "saveCount",      "saveBytes",    "savesInsideInstall", "snapshotCount",
                      "lastBackupAt",   "methods",      "sharedFolder",       "running",
                      "saves",          "otherInstalls"}));
  EXPECT_TRUE(j["items"][0]["otherInstalls"].is_null());
  EXPECT_EQ(j["items"][0]["methods"], nlohmann::ordered_json::array({"delete"}));
  EXPECT_EQ(
      j["items"][0]["saves"][0].dump(),
      R"({"path":"C:\\users\\tester\\Saved Games\\Alpha","sizeBytes":5,"fileCount":0,"mtime":30,"insideInstall":false})");
  EXPECT_EQ(j["archiveRoot"], "");
  EXPECT_EQ(j["pruned"], 0);

  Overview empty;
  EXPECT_EQ(ToJSON(empty).dump(), R"({"drives":null,"items":null,"archiveRoot":"","pruned":0})");
}

TEST_F(OverviewTest, CheckRemovableSeesUnlistedInstallationsAndOtherSaves) {
  Game("g1", "Alpha");
  Game("g2", "Bravo");
  Inst("i1", "g1", R"(D:\Play\Alpha)");
  // The lower-case sentinel hides this row from the overview, yet its folder lies inside Alpha and
  // must still block the removal.
  Inst("i2", "g2", R"(D:\Play\Alpha\Bravo)", 0, false, "_no_exe_");  // never listed
  auto a = db->GetInstallation("i1");
  ASSERT_TRUE(a);
  auto r = Service(db.get(), *platform::Current()).CheckRemovable(*a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "удаление папки запрещено: внутри установка другой игры: Bravo");

  // The obstacles go one at a time, so each check meets just one reason: first the nested
  // installation, then the other game's saves, then none.
  ASSERT_TRUE(db->DeleteInstallation("i2"));
  domain::SaveLocation loc{
      .ID = "s", .GameID = "g2", .Path = R"(D:\Play\Alpha\profiles)", .Kind = "custom"};
  ASSERT_TRUE(db->UpsertSaveLocation(loc));
  r = Service(db.get(), *platform::Current()).CheckRemovable(*a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "удаление папки запрещено: внутри сейвы другой игры: Bravo");

  ASSERT_TRUE(db->DeleteSaveLocation("s"));
  r = Service(db.get(), *platform::Current()).CheckRemovable(*a, {});
  ASSERT_TRUE(r) << r.error().message();
  // With nothing in the way the result is the folder's path, here spelled as it was stored.
  EXPECT_EQ(*r, R"(D:\Play\Alpha)");
}

}  // namespace
}  // namespace velmorant::cleanup

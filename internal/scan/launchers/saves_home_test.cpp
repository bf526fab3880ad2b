// A Proton game moved to another library with Steam's "Move install folder"
// (game folder, appmanifest and compatdata\<id> all move) and rescanned: a
// snapshot from before the move restores into the game's current prefix, or
// fails saying where the saves are now; never into the prefix that is gone.
#include "internal/scan/launchers/saves_home.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/backup/engine_fixture.h"
#include "internal/testing/launcher_fixtures.h"

namespace velmorant::launchers {
namespace {

class MovedPrefixTest : public backup::testtools::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    machine.Drive('d');
    testing::NativeSteamClient(machine, native, {native, moved});
    testing::SteamGame(machine, native, "278440", "Game", "Game", {{"Game.exe", 1}});
    testing::ProtonPrefix(machine, native, "278440");
    install("inst_old", native);
    AddLocation("sav_old", pfxSave(native));
    machine.File(pfxSave(native) + "\\slot1.sav", "before the move");
    before = Backup().at(0).ID;

    // Steam moves all three; the game plays on and writes later bytes.
    for (const char* rel : {"steamapps\\common\\Game", "steamapps\\compatdata\\278440",
                            "steamapps\\appmanifest_278440.acf"})
      std::filesystem::remove_all(machine.Host(native + "\\" + rel));
    testing::SteamGame(machine, moved, "278440", "Game", "Game", {{"Game.exe", 1}});
    testing::ProtonPrefix(machine, moved, "278440");
    machine.File(pfxSave(moved) + "\\slot1.sav", "after the move");
    ASSERT_TRUE(db->DeleteInstallation("inst_old"));
    install("inst_new", moved);
  }
  void install(const std::string& id, const std::string& library) {
    domain::Installation in{.ID = id,
                            .GameID = game.ID,
                            .Source = "steam",
                            .SourceAppID = "278440",
                            .RootPath = library + "\\steamapps\\common\\Game",
                            .ExePath = library + "\\steamapps\\common\\Game\\Game.exe",
                            .LaunchURI = "steam://rungameid/278440"};
    ASSERT_TRUE(db->UpsertInstallation(in));
  }
  static std::string pfxSave(const std::string& library) {
    return library +
           "\\steamapps\\compatdata\\278440\\pfx\\drive_"
           "c\\users\\steamuser\\AppData\\Roaming\\Game";
  }
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  const std::string moved = "D:\\Games\\Steam Library";
  std::string before;
};

TEST_F(MovedPrefixTest, TheRestoreWritesIntoTheCurrentPrefix) {
  AddLocation("sav_new", pfxSave(moved));  // what the rescan found
  auto r = eng->RestoreWithProgress(Context::Background(), before, true, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Dest, pfxSave(moved));
  EXPECT_EQ(Read(pfxSave(moved) + "\\slot1.sav"), "before the move");
  EXPECT_FALSE(fs::Exists(native + "\\steamapps\\compatdata\\278440"));
  EXPECT_NE(r->PreRestoreSnapshotID, "");  // the later bytes were kept first
}

TEST_F(MovedPrefixTest, WithoutTheCurrentLocationTheRestoreSaysWhereTheSavesAreNow) {
  const std::string gone = native + "\\steamapps\\compatdata\\278440\\pfx";
  auto r = eng->RestoreWithProgress(Context::Background(), before, true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "префикс Proton " + gone +
                                     " больше не существует: сохранения игры теперь в " +
                                     pfxSave(moved) + ", пересканируйте библиотеку");
  EXPECT_EQ(Read(pfxSave(moved) + "\\slot1.sav"), "after the move");
  EXPECT_FALSE(fs::Exists(gone));

  // The game's installation is gone too: no prefix to restore into.
  ASSERT_TRUE(db->DeleteInstallation("inst_new"));
  auto none = eng->RestoreWithProgress(Context::Background(), before, true, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "префикс Proton " + gone +
                " больше не существует, а другого префикса у игры нет — восстанавливать некуда");
  EXPECT_FALSE(fs::Exists(gone));
}

// A Linux game's saves in the host's ~/.config and ~/.local/share are backed
// up and restored byte for byte, where the game reads them.
class XdgSavesTest : public backup::testtools::EngineTest {};

TEST_F(XdgSavesTest, LinuxSavesInTheHomesXdgFoldersBackUpAndRestore) {
  const std::string config = R"(C:\home\tester\.config\frostsignal)";
  const std::string data = R"(C:\home\tester\.local\share\Frost Signal\saves)";
  AddLocation("sav_config", config);
  AddLocation("sav_data", data);
  machine.File(config + R"(\settings.ini)", "[video]\nfull=1\n")
      .File(data + R"(\slot1.sav)", std::string("\0\x01save", 6));
  const std::vector<domain::Snapshot> snaps = Backup();
  ASSERT_EQ(snaps.size(), 2u);
  machine.File(config + R"(\settings.ini)", "changed").File(data + R"(\slot1.sav)", "changed");
  for (const domain::Snapshot& s : snaps) {
    auto r = eng->RestoreWithProgress(Context::Background(), s.ID, true, nullptr);
    ASSERT_TRUE(r) << r.error().message();
  }
  EXPECT_EQ(Read(config + R"(\settings.ini)"), "[video]\nfull=1\n");
  EXPECT_EQ(Read(data + R"(\slot1.sav)"), std::string("\0\x01save", 6));
}

}  // namespace
}  // namespace velmorant::launchers

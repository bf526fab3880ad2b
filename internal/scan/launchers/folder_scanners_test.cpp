/*
 * Runs the Xbox and Minecraft scanners, the store client checks and the full scanner list against
 * machines built in the test. Each TestMachine supplies the drives, environment and files, and the
 * one created last is what platform::Current() returns. The first tests compare items field by
 * field, with a fake clock to fix the time stamp. The last two run every scanner through the
 * common interface, first on an empty machine and then on one holding a single game per scanner,
 * to show that a scan depends on the machine passed to it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "internal/platform/fs/fs.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/sizes.h"
#include "internal/util/ids.h"

namespace velmorant::launchers {
namespace {

using testing::kMiB;

// Five entries are laid out and two survive. A folder without an executable, a loose file beside
// the game folders and a game on a removable drive must all be left out.
TEST(XboxScanner, GameFoldersOnFixedDrives) {
  testing::TestMachine m;
  // E: gets a game with a large executable, so its drive type is what keeps it out of the result.
  m.Drive('d').Drive('e', platform::DriveType::Removable);
  testing::InstallFiles(m, "D:\\XboxGames\\Halo\\Content", {{"halo.exe", 30 * kMiB}});
  testing::InstallFiles(m, "D:\\XboxGames\\Empty", {{"readme.txt", 5}});
  testing::InstallFiles(m, "D:\\XboxGames\\ Forza \\Content\\Bin", {{"ForzaGame.exe", 2 * kMiB}});
  m.File("D:\\XboxGames\\notes.exe", "x");  // a file, not a game folder
  testing::InstallFiles(m, "E:\\XboxGames\\Removable", {{"game.exe", 30 * kMiB}});
  FakeClock clock(1'760'000'000);
  auto items = XboxScanner().Scan(Context::FromStopToken({}, &clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  const ScanItem& forza = (*items)[0];  // " Forza " sorts before "Empty"
  // Only the display name is trimmed. The paths keep the blanks of the folder name, since without
  // them they would point to a folder that does not exist.
  EXPECT_EQ(forza.Name, "Forza");
  EXPECT_EQ(forza.RootPath, "D:\\XboxGames\\ Forza ");
  EXPECT_EQ(forza.ExePath, "D:\\XboxGames\\ Forza \\Content\\Bin\\ForzaGame.exe");
  const ScanItem& halo = (*items)[1];
  EXPECT_EQ(halo.Name, "Halo");
  EXPECT_EQ(halo.Source, "xbox");
  // The root is the game's folder, not the "Content" folder below it where the executable was
  // found.
  EXPECT_EQ(halo.RootPath, "D:\\XboxGames\\Halo");
  EXPECT_EQ(halo.ExePath, "D:\\XboxGames\\Halo\\Content\\halo.exe");
  // The size is that of the chosen executable, and the install id is derived from its full path,
  // so another choice of executable would change both.
  EXPECT_EQ(halo.SizeBytes, static_cast<int64_t>(30 * kMiB));
  EXPECT_EQ(halo.InstallID, util::InstallationID(halo.ExePath));
  EXPECT_EQ(halo.LastSeenAt, 1'760'000'000);
  EXPECT_EQ(halo.LaunchURI, "");
}

// The order of the items is that of the scanner's candidates, not of their creation: D:\xmcl is
// set up before C:\xmcl but comes after it.
TEST(MinecraftScanner, CandidatesInOrder) {
  testing::TestMachine m;
  m.Drive('d');
  const std::string appData = m.machine()->Getenv("APPDATA");
  // With an empty value the paths below would lose their drive and the test would check the wrong
  // folder, so it stops here.
  ASSERT_FALSE(appData.empty());
  m.Dir(appData + "\\.minecraft\\saves");  // no executable
  testing::InstallFiles(m, "D:\\xmcl", {{"X Minecraft Launcher.exe", 90 * kMiB}});
  testing::InstallFiles(m, "C:\\xmcl", {{"xmcl.exe", 90 * kMiB}});
  FakeClock clock(1'760'000'000);
  auto items = MinecraftScanner().Scan(Context::FromStopToken({}, &clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  const ScanItem& dot = (*items)[0];
  EXPECT_EQ(dot.Name, "Minecraft (.minecraft)");
  EXPECT_EQ(dot.RootPath, appData + "\\.minecraft");
  // The data folder holds no program, so a made-up file name stands in for one. It gives the item
  // a path of its own to derive the install id from, and as no such file exists the size is 0.
  EXPECT_EQ(dot.ExePath, appData + "\\.minecraft\\_no_exe_");
  EXPECT_EQ(dot.SizeBytes, 0);
  EXPECT_EQ(dot.InstallID, util::InstallationID(appData + "\\.minecraft\\_no_exe_"));
  EXPECT_EQ(dot.GameKey, "minecraft");
  EXPECT_EQ((*items)[1].Name, "XMCL");
  EXPECT_EQ((*items)[1].RootPath, "C:\\xmcl");
  EXPECT_EQ((*items)[1].ExePath, "C:\\xmcl\\xmcl.exe");
  // This folder holds "X Minecraft Launcher.exe" rather than "xmcl.exe", so the scanner must
  // accept either name.
  EXPECT_EQ((*items)[2].RootPath, "D:\\xmcl");
  for (const ScanItem& it : *items) {
    EXPECT_EQ(it.Source, "minecraft");
    EXPECT_EQ(it.GameKey, "minecraft");
    EXPECT_EQ(it.LastSeenAt, 1'760'000'000);
  }

  // The token is stopped before the scan begins. The three folders are still in place, so the
  // empty list comes from the cancellation, which is reported as a success and not as an error.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled =
      MinecraftScanner().Scan(Context::FromStopToken(stop.get_token()), *platform::Current());
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->empty());
}

TEST(StoreClients, FoldersAndExecutables) {
  testing::TestMachine m;
  m.File("C:\\Steam\\Steam.exe", "x").File("C:\\Ubi\\bin\\UbisoftConnect.exe", "x");
  m.File("C:\\Game\\game.exe", "x");
  EXPECT_TRUE(IsStoreClientDir("C:\\Steam"));
  // Covers two things at once: the path is written in another letter case, and the marker lies in
  // "bin" rather than in the folder itself.
  EXPECT_TRUE(IsStoreClientDir("c:\\ubi"));
  EXPECT_FALSE(IsStoreClientDir("C:\\Game"));
  // Markers are found in any letter case, in the folder or its "bin"; a link
  // counts only when its target is there, and a "bin" file holds nothing.
  m.File("C:\\Lower\\steam.EXE", "x").File("C:\\Upper\\BIN\\ubisoftconnect.exe", "x");
  // "bin" is a plain file here, so looking inside it must answer false rather than fail.
  m.File("C:\\FileBin\\bin", "x").File("C:\\Linked\\target.exe", "x").Dir("C:\\Dangling");
  ASSERT_TRUE(fs::Symlink("C:\\Linked\\target.exe", "C:\\Linked\\Steam.exe"));
  // The link carries a marker's name but its target does not exist, so finding the name in the
  // folder is not enough.
  ASSERT_TRUE(fs::Symlink("C:\\Nowhere\\Steam.exe", "C:\\Dangling\\Steam.exe"));
  for (const auto& [dir, want] : std::vector<std::pair<std::string, bool>>{{"C:\\Lower", true},
                                                                           {"C:\\Upper", true},
                                                                           {"C:\\FileBin", false},
                                                                           {"C:\\Linked", true},
                                                                           {"C:\\Dangling", false},
                                                                           {"C:\\Missing", false}})
    EXPECT_EQ(IsStoreClientDir(dir), want) << dir;
  // Takes a bare file name and judges it alone: none of these three names needs a file behind it.
  EXPECT_TRUE(IsStoreClientExe("SteamWebHelper.exe"));
  EXPECT_TRUE(IsStoreClientExe("Battle.net Launcher.exe"));
  EXPECT_FALSE(IsStoreClientExe("game.exe"));
}

}  // namespace
}  // namespace velmorant::launchers

namespace velmorant::launchers {
namespace {

// With no launcher present, each scanner must succeed with an empty list, since a missing launcher
// is a normal state. The comparison of names also fixes the order in which the scanners run, so
// adding or moving one means updating this list.
TEST(AllScanners, RunOrderAndAnEmptyMachine) {
  testing::TestMachine m;
  std::vector<std::string> names;
  for (auto& s : AllScanners()) {
    names.push_back(s->Name());
    auto items = s->Scan(Context::Background(), *platform::Current());
    ASSERT_TRUE(items.has_value()) << s->Name();
    EXPECT_TRUE(items->empty()) << s->Name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"steam", "gog", "epic", "ea", "ubisoft", "battlenet",
                                             "xbox", "minecraft"}));
}

// Every scanner reads the registry, environment and drives of the machine
// handed in: a machine that is not the process-wide one (a later one stands
// there, over the same D: folder but with nothing else) still shows its own
// games, and the process-wide one shows none.
TEST(AllScanners, TheMachineHandedInIsRead) {
  testing::TestMachine m;
  // Both variables point to D:, the drive that the second machine shares, so the Epic manifests
  // and the Minecraft folder can be found only through the environment of the right machine.
  m.Drive('d').Env("PROGRAMDATA", "D:\\ProgramData").Env("APPDATA", "D:\\Roaming");
  testing::SteamClient(m, "D:\\Steam", {"D:\\Steam"});
  testing::SteamGame(m, "D:\\Steam", "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
  testing::GogGame(m, {.id = "1207", .name = "Foo", .path = "D:\\GOG\\Foo", .exe = "foo.exe"},
                   {{"foo.exe", 30 * kMiB}});
  // The last argument must match the PROGRAMDATA set above, because the scanner builds its
  // manifest folder from that variable.
  testing::EpicGame(m,
                    {.file = "A.item",
                     .displayName = "Fortnite",
                     .installLocation = "D:\\Epic\\Fortnite",
                     .launchExecutable = "fn.exe",
                     .catalogNamespace = "fn",
                     .catalogItemId = "item",
                     .appName = "Fortnite",
                     .categories = {"games"}},
                    {{"fn.exe", 20 * kMiB}}, "D:\\ProgramData");
  // This entry and the Overwatch one below differ in publisher, and each must be claimed by one
  // scanner only; a second match would break the count of one item per scanner.
  testing::Uninstall(m,
                     {.key = "{A}",
                      .displayName = "Mass Effect",
                      .publisher = "Electronic Arts",
                      .installLocation = "D:\\EA\\Mass Effect"},
                     "D:\\EA\\Mass Effect", {{"MassEffect.exe", 40 * kMiB}});
  testing::UbisoftGame(m, "635", "D:\\Ubisoft\\Far Cry 3", {{"farcry3.exe", 30 * kMiB}});
  testing::Uninstall(m,
                     {.key = "Overwatch",
                      .displayName = "Overwatch",
                      .publisher = "Blizzard Entertainment",
                      .installLocation = "D:\\Overwatch"},
                     "D:\\Overwatch", {{"Overwatch.exe", 40 * kMiB}});
  testing::InstallFiles(m, "D:\\XboxGames\\Halo\\Content", {{"halo.exe", 30 * kMiB}});
  testing::InstallFiles(m, "D:\\Roaming\\.minecraft", {{"options.txt", 1}});
  // Taken before `later` is created, because from then on platform::Current() no longer returns
  // this machine.
  const std::shared_ptr<const platform::Machine> handed = m.machine();

  testing::TestMachine later;
  // D: shows the same files but as a removable drive, so the Xbox scanner, which passes over such
  // drives, finds nothing on the process-wide machine although the Halo folder is there.
  later.DriveAt('d', m.DriveHost('d'), platform::DriveType::Removable);
  // Keyed by scanner name. A new scanner needs both a game set up above and an entry here; without
  // the entry, at() throws and the test fails.
  const std::map<std::string, std::string> want = {
      {"steam", "Portal 2"},    {"gog", "Foo"},
      {"epic", "Fortnite"},     {"ea", "Mass Effect"},
      {"ubisoft", "Far Cry 3"}, {"battlenet", "Overwatch"},
      {"xbox", "Halo"},         {"minecraft", "Minecraft (.minecraft)"},
  };
  for (auto& s : AllScanners()) {
    SCOPED_TRACE(s->Name());
    // The process-wide machine is scanned first and must give nothing. A scanner that ignored its
    // argument would give the same answer both times, and so fail one of the two checks.
    auto current = s->Scan(Context::Background(), *platform::Current());
    ASSERT_TRUE(current.has_value());
    EXPECT_TRUE(current->empty());
    auto got = s->Scan(Context::Background(), *handed);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().Name, want.at(s->Name()));
  }
}

}  // namespace
}  // namespace velmorant::launchers

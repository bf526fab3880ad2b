/*
 * Checks the drive scan and its executable choice on simulated drives. The first test lays out one
 * tree in which different filters each drop some folder and compares the complete list of
 * survivors, so a filter that lets too much through shows up as an extra root. The others cover
 * the score limit, the name tables and cancellation. Scan receives platform::Current(), so the
 * local TestMachine has to be created before the call and stay alive during it.
 */
#include "internal/scan/heuristic/heuristic.h"

#include <gtest/gtest.h>

#include "internal/platform/winpath/winpath.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/sizes.h"
#include "internal/util/ids.h"

namespace velmorant::heuristic {
namespace {

using testing::kMiB;
// Decimal, unlike kMiB: 600 * KB is 600'000 bytes.
constexpr uint64_t KB = 1000;

TEST(DriveScan, FiltersAndChoice) {
  testing::TestMachine m;
  // Drive C needs no call here, as the folders below it are found anyway. E is removable, so its
  // game must not appear.
  m.Drive('d').Drive('e', platform::DriveType::Removable);
  struct Folder {
    const char* path;
    testing::GameFiles files;
  };
  // A folder is dropped for its name, its content or its chosen executable. "Setup Only" ends at
  // -5, below the limit of -4. "Client" is refused for its "bin\Steam.exe" although it holds a
  // large game.exe, and "Ubi" because the chosen program is a client.
  const Folder folders[] = {
      {"D:\\Games\\Foo", {{"Foo.exe", 30 * kMiB}}},          // 3 + 5
      {"D:\\Games\\Small", {{"tool.exe", 600 * KB}}},        // -3 is accepted here
      {"D:\\Games\\Setup Only", {{"setup.exe", 2 * kMiB}}},  // 0 + 5 - 10
      {"D:\\Games\\Helper", {{"steamwebhelper.exe", 30 * kMiB}}},
      {"D:\\Games\\Ubi", {{"UbisoftConnect.exe", 30 * kMiB}, {"bin\\Other.exe", 2 * kMiB}}},
      {"D:\\Games\\STEAM", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Mods", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\saves", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Backup", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Emulators", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Trainer Pack", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\$RECYCLE.BIN", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\.hidden", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\TEMP", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Client", {{"bin\\Steam.exe", 1}, {"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Known Root", {{"game.exe", 30 * kMiB}}},
      {"D:\\Games\\Known Exe", {{"game.exe", 30 * kMiB}}},
      // Only direct sub-folders are candidates; their whole tree is searched.
      {"D:\\Games\\Nested\\Deeper", {{"Deeper.exe", 30 * kMiB}}},
      {"D:\\SteamLibrary\\steamapps\\common\\X", {{"X.exe", 30 * kMiB}}},
      {"D:\\Other\\Bar", {{"Bar.exe", 30 * kMiB}}},  // not a well-known folder
      {"E:\\Games\\OnRemovable", {{"game.exe", 30 * kMiB}}},
      {"C:\\XboxGames\\Zeta", {{"zeta.exe", 30 * kMiB}}},
      {"C:\\Games\\Alpha", {{"Binaries\\Win64\\Alpha-Win64-Shipping.exe", 5 * kMiB}}},
  };
  for (const Folder& f : folders) testing::InstallFiles(m, f.path, f.files);

  // Both paths differ from the installed ones in letter case, and the root also has a trailing
  // separator. The first hides "Known Exe" by its executable, the second "Known Root" by its
  // folder.
  Scanner s({"d:\\GAMES\\known exe\\GAME.EXE"}, {"d:\\games\\KNOWN ROOT\\"});
  FakeClock clock(1'770'000'000);
  auto items = s.Scan(Context::FromStopToken({}, &clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  std::vector<std::string> roots;
  for (const auto& it : *items) roots.push_back(it.RootPath);
  // Drives come in letter order, then the well-known folders in table order ("Games" before
  // "XboxGames"), then sub-folders by name.
  EXPECT_EQ(roots,
            (std::vector<std::string>{"C:\\Games\\Alpha", "C:\\XboxGames\\Zeta", "D:\\Games\\Foo",
                                      "D:\\Games\\Nested", "D:\\Games\\Small"}));
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(items->size(), 5u);
  // The root stays the direct sub-folder "D:\Games\Nested" although the executable lies one level
  // further down.
  EXPECT_EQ((*items)[3].ExePath, "D:\\Games\\Nested\\Deeper\\Deeper.exe");
  const launchers::ScanItem& foo = (*items)[2];
  EXPECT_EQ(foo.Name, "Foo");
  EXPECT_EQ(foo.Source, "standalone");
  EXPECT_EQ(foo.ExePath, "D:\\Games\\Foo\\Foo.exe");
  EXPECT_EQ(foo.SizeBytes, static_cast<int64_t>(30 * kMiB));
  EXPECT_EQ(foo.InstallID, util::InstallationID("D:\\Games\\Foo\\Foo.exe"));
  EXPECT_EQ(foo.LastSeenAt, 1'770'000'000);
  EXPECT_EQ(foo.SourceAppID, "");
  EXPECT_EQ(foo.LaunchURI, "");
}

TEST(DriveScan, ExeChoiceThresholdsAndTies) {
  testing::TestMachine m;
  struct Case {
    const char* what;
    testing::GameFiles files;
    const char* want;  // file name, "" for none
  };
  // The name hint is "Q" in all cases. In the third, unins000.exe gets 3 for its size and loses 10
  // for its name, so the tiny a.exe wins with -3. In the last, both files score and weigh the
  // same, and a.exe wins by its place in the listing, not by the order written here.
  const Case cases[] = {
      {"-4 is accepted", {{"bin\\qgame_setup.exe", 100}}, "qgame_setup.exe"},  // -3+5+2+2-10
      {"-5 is refused", {{"qsetup.exe", 2 * kMiB}}, ""},                       // 0+5-10
      {"-3 beats -7", {{"a.exe", 100}, {"unins000.exe", 50 * kMiB}}, "a.exe"},
      {"penalised but strong passes", {{"Qgame-setup.exe", 20 * kMiB}}, "Qgame-setup.exe"},
      {"_retailonly is entered here", {{"_retailonly\\r.exe", 30 * kMiB}}, "r.exe"},
      {"redist is not", {{"Redist\\r.exe", 30 * kMiB}}, ""},
      {"full tie keeps the first", {{"b.exe", 20 * kMiB}, {"a.exe", 20 * kMiB}}, "a.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, since all of them share one machine and would otherwise
    // find each other's files.
    std::string dir = std::string("C:\\T\\") + c.what;
    testing::InstallFiles(m, dir, c.files);
    std::string got = findExeInRoot(dir, "Q");
    // findExeInRoot returns a full path, or an empty string when no file reaches the limit; only
    // the file name is compared.
    EXPECT_EQ(got.empty() ? "" : winpath::Base(got), c.want);
  }
}

TEST(DriveScan, NameTables) {
  for (const char* n : {"$Recycle.Bin", ".git", "System Volume Information", "Windows", "tmp",
                        "node_modules", "MSDOWNLD.TMP", "config", "Music", "assets"})
    EXPECT_TRUE(isIgnoredDir(n)) << n;
  // "win" is only the start of a table entry and "x$" has its "$" at the end, so neither may
  // match.
  for (const char* n : {"Games", "win", "x$"}) EXPECT_FALSE(isIgnoredDir(n)) << n;
}

TEST(DriveScan, CancelledBeforeTheFirstFolder) {
  testing::TestMachine m;
  // A folder that would otherwise give an item, so the empty list can only come from the
  // cancellation.
  testing::InstallFiles(m, "C:\\Games\\Foo", {{"Foo.exe", 30 * kMiB}});
  std::stop_source stop;
  stop.request_stop();
  // Scan reads the context's clock before it first tests for cancellation, so the context must
  // supply one even though none is passed here.
  auto items = Scanner({}, {}).Scan(Context::FromStopToken(stop.get_token()), *platform::Current());
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

}  // namespace
}  // namespace velmorant::heuristic

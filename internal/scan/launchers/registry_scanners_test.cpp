/*
 * Checks the GOG, Ubisoft, EA, Battle.net and Epic scanners against made-up installations. Each
 * test declares a test machine, fills its registry, environment and files through the launcher
 * fixtures, then runs a scanner on platform::Current() and compares the items found with a
 * hand-written list. The machine is not handed to the scan helper, so it has to be set up first
 * and stay alive until the scan is over. Order counts in the comparison, and entries that must be
 * skipped show up as a wrong item count.
 */
#include <gtest/gtest.h>

#include "internal/scan/launchers/internal.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/sizes.h"
#include "internal/util/ids.h"

namespace velmorant::launchers {
namespace {

using testing::kMiB;
constexpr auto HKLM = platform::Hive::LocalMachine;
constexpr auto HKCU = platform::Hive::CurrentUser;

// Filled by position, so the field order here is the column order of the expected lists below;
// `exe` also yields the expected InstallID.
struct Want {
  std::string name, appid, root, exe, uri;
};

// Returns void because ASSERT_EQ leaves the function with a plain return; that stops a short
// result from being indexed past its end in the loop.
void expectItems(const std::string& source, const std::vector<ScanItem>& got,
                 const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].Source, source);
    EXPECT_EQ(got[i].SourceAppID, want[i].appid);
    EXPECT_EQ(got[i].RootPath, want[i].root);
    EXPECT_EQ(got[i].ExePath, want[i].exe);
    EXPECT_EQ(got[i].LaunchURI, want[i].uri);
    // Computed from the expected path, so the id must belong to the chosen executable and not to
    // the install folder.
    EXPECT_EQ(got[i].InstallID, util::InstallationID(want[i].exe));
    EXPECT_EQ(got[i].SteamAppID, 0);
    // Holds because each expected executable is created with a size; the smallest is qux.exe with
    // 100 bytes.
    EXPECT_GT(got[i].SizeBytes, 0);
  }
}

// Takes an rvalue so that a temporary scanner can be passed in place. A failed scan is recorded
// with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value, and gives
// an empty list.
std::vector<ScanItem> scan(Scanner&& s) {
  auto r = s.Scan(Context::Background(), *platform::Current());
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<ScanItem>{};
}

TEST(GOGScanner, RegistryEntries) {
  testing::TestMachine m;
  m.Drive('d');
  // Relative exe joined to the path; absolute exe that is gone falls back to
  // the scored choice; no gameID; the 32-bit key alone; entries without a
  // name, a path or any executable are skipped.
  testing::GogGame(m, {.id = "1207", .name = "Foo", .path = "D:\\GOG\\Foo", .exe = "bin\\foo.exe"},
                   {{"bin\\foo.exe", 2 * kMiB}, {"FooGame.exe", 50 * kMiB}});
  // The old path is absolute, so it is not joined to the folder, and no such file is created;
  // Bar.exe can only come from the folder search.
  testing::GogGame(m,
                   {.id = "1300", .name = "Bar", .path = "D:\\GOG\\Bar", .exe = "D:\\Old\\bar.exe"},
                   {{"Bar.exe", 20 * kMiB}});
  // The sub-key's own name must not stand in for the missing gameID: both the app id and the
  // address are expected empty.
  testing::GogGame(m, {.key = "noid", .name = "Baz", .path = "D:\\GOG\\Baz"},
                   {{"baz.exe", 20 * kMiB}});
  // At 100 bytes the file is tiny, but it exists where the registry says, so the folder search and
  // its scoring are not consulted.
  testing::GogGame(
      m,
      {.id = "1400", .name = "Qux", .path = "C:\\GOG Games\\Qux", .exe = "qux.exe", .wow64 = true},
      {{"qux.exe", 100}});
  // Has a usable executable, so the empty name alone is what drops it.
  testing::GogGame(m, {.id = "1500", .name = "", .path = "D:\\GOG\\Nameless"},
                   {{"a.exe", 20 * kMiB}});
  testing::GogGame(m, {.id = "1600", .name = "Empty", .path = "D:\\GOG\\Empty"}, {});
  expectItems(
      "gog", scan(GOGScanner()),
      {
          {"Foo", "1207", "D:\\GOG\\Foo", "D:\\GOG\\Foo\\bin\\foo.exe",
           "goggalaxy://openGameView/1207"},
          {"Bar", "1300", "D:\\GOG\\Bar", "D:\\GOG\\Bar\\Bar.exe", "goggalaxy://openGameView/1300"},
          {"Baz", "", "D:\\GOG\\Baz", "D:\\GOG\\Baz\\baz.exe", ""},
          {"Qux", "1400", "C:\\GOG Games\\Qux", "C:\\GOG Games\\Qux\\qux.exe",
           "goggalaxy://openGameView/1400"},
      });
}

TEST(UbisoftScanner, InstallKeys) {
  testing::TestMachine m;
  m.Drive('d');
  // The root is expected back exactly as registered, with forward slashes and the trailing one,
  // while the executable path comes out with backslashes. The title "Far Cry 3" is the last folder
  // of the path, as the fixture is given no name.
  testing::UbisoftGame(m, "635", "D:/Games/Far Cry 3/", {{"bin\\farcry3.exe", 30 * kMiB}});
  // An install key whose folder is not there gives no item.
  testing::UbisoftGame(m, "720", "D:\\Games\\Missing", {}, false, /*makeDir=*/false);
  // Here the folder exists but holds no executable, which also gives no item.
  testing::UbisoftGame(m, "857", "D:\\Games\\NoExe", {{"readme.txt", 10}});
  // Expected after 635 although "1000" sorts first as text; it is the one entry under the 32-bit
  // key.
  testing::UbisoftGame(m, "1000", "C:\\Ubisoft\\Anno", {{"Anno.exe", 20 * kMiB}}, /*wow64=*/true);
  expectItems("ubisoft", scan(UbisoftScanner()),
              {
                  {"Far Cry 3", "635", "D:/Games/Far Cry 3/",
                   "D:\\Games\\Far Cry 3\\bin\\farcry3.exe", "uplay://launch/635/0"},
                  {"Anno", "1000", "C:\\Ubisoft\\Anno", "C:\\Ubisoft\\Anno\\Anno.exe",
                   "uplay://launch/1000/0"},
              });
}

// Both scanners run over the same uninstall lists, so each must also pass over the entries that
// belong to the other.
TEST(UninstallScanners, EAAndBattleNet) {
  testing::TestMachine m;
  m.Drive('d');
  // EA: publisher in any case, "EA Games", another publisher removed through
  // the EA app, an icon-only location written with quotes, the EA app itself.
  testing::Uninstall(m,
                     {.key = "{A}",
                      .displayName = "Mass Effect",
                      .publisher = "ELECTRONIC ARTS",
                      .installLocation = "D:\\EA\\Mass Effect"},
                     "D:\\EA\\Mass Effect", {{"MassEffect.exe", 40 * kMiB}});
  // With no InstallLocation, the folder comes from the icon value: cut at the first comma,
  // unquoted and stripped of its file name, it gives "D:\EA\Titanfall". The publisher does not
  // match, so the uninstall path has to identify the entry.
  testing::Uninstall(m,
                     {.key = "{B}",
                      .displayName = "Titanfall",
                      .publisher = "Respawn",
                      .uninstallString = "\"C:\\Program Files\\Electronic Arts\\EA Desktop\\EA "
                                         "Desktop\\EAUninstall.exe\" /uninstall",
                      .displayIcon = "\"D:\\EA\\Titanfall\\Titanfall.exe\",0",
                      .wow64 = true},
                     "D:\\EA\\Titanfall", {{"Titanfall.exe", 40 * kMiB}});
  // Complete and with an executable in place, so it is left out for its publisher and missing
  // uninstall string alone.
  testing::Uninstall(m,
                     {.key = "{C}",
                      .displayName = "Other Game",
                      .publisher = "Other Firm",
                      .installLocation = "D:\\Other"},
                     "D:\\Other", {{"OtherGame.exe", 40 * kMiB}});
  // The one per-user entry; HKCU is read after both HKLM lists, which is why it is expected last.
  testing::Uninstall(m,
                     {.key = "{D}",
                      .displayName = "Sims",
                      .publisher = "EA Games",
                      .installLocation = "D:\\EA\\Sims",
                      .hive = HKCU},
                     "D:\\EA\\Sims", {{"Sims.exe", 40 * kMiB}});
  // The publisher matches and EAGame.exe is not a client's name, so a name check alone could let
  // it through. The client executable sits one level below the registered root, so it is the
  // chosen executable's folder that marks this as the client.
  testing::Uninstall(
      m,
      {.key = "EA app",
       .displayName = "EA app",
       .publisher = "Electronic Arts",
       .installLocation = "C:\\Program Files\\Electronic Arts\\EA Desktop"},
      "C:\\Program Files\\Electronic Arts\\EA Desktop",
      {{"EA Desktop\\EADesktop.exe", 40 * kMiB}, {"EA Desktop\\EAGame.exe", 40 * kMiB}});
  // No folder or files are created for this location, so the entry must give nothing.
  testing::Uninstall(m, {.key = "{E}",
                         .displayName = "Gone",
                         .publisher = "Electronic Arts",
                         .installLocation = "D:\\EA\\Gone"});
  // Battle.net: uninstall string or publisher; the client's own entry.
  testing::Uninstall(m,
                     {.key = "Overwatch",
                      .displayName = "Overwatch",
                      .publisher = "Blizzard Entertainment",
                      .installLocation = "C:\\Program Files (x86)\\Overwatch"},
                     "C:\\Program Files (x86)\\Overwatch", {{"Overwatch.exe", 40 * kMiB}});
  // Has no publisher, so only the uninstall string can tie it to Battle.net; the entry before it
  // is the reverse case.
  testing::Uninstall(
      m,
      {.key = "Diablo",
       .displayName = "Diablo IV",
       .installLocation = "D:\\Diablo IV",
       .uninstallString = "\"C:\\ProgramData\\Battle.net\\Agent\\Blizzard Uninstaller.exe\""},
      "D:\\Diablo IV", {{"Diablo IV.exe", 40 * kMiB}});
  testing::Uninstall(m,
                     {.key = "Battle.net",
                      .displayName = "Battle.net",
                      .publisher = "Blizzard Entertainment",
                      .installLocation = "C:\\Program Files (x86)\\Battle.net"},
                     "C:\\Program Files (x86)\\Battle.net",
                     {{"Battle.net Launcher.exe", 5 * kMiB}, {"Battle.net.exe", 20 * kMiB}});

  expectItems(
      "ea", scan(EAScanner()),
      {
          {"Mass Effect", "", "D:\\EA\\Mass Effect", "D:\\EA\\Mass Effect\\MassEffect.exe", ""},
          {"Titanfall", "", "D:\\EA\\Titanfall", "D:\\EA\\Titanfall\\Titanfall.exe", ""},
          {"Sims", "", "D:\\EA\\Sims", "D:\\EA\\Sims\\Sims.exe", ""},
      });
  expectItems("battlenet", scan(BattleNetScanner()),
              {
                  {"Overwatch", "", "C:\\Program Files (x86)\\Overwatch",
                   "C:\\Program Files (x86)\\Overwatch\\Overwatch.exe", ""},
                  {"Diablo IV", "", "D:\\Diablo IV", "D:\\Diablo IV\\Diablo IV.exe", ""},
              });
}

TEST(EpicScanner, OneItemPerFolderMainGameFirst) {
  const testing::EpicItem base{.file = "",
                               .displayName = "Fortnite Base",
                               .installLocation = "D:\\Epic\\Base",
                               .launchExecutable = "Bin\\base.exe",
                               .catalogNamespace = "fn",
                               .catalogItemId = "item 1",
                               .appName = "Base",
                               .categories = {"games"}};
  // Copies the base game so that the two manifests differ only in the fields set below; the main
  // game's app name and the category mark this one as an add-on.
  testing::EpicItem dlc = base;
  dlc.displayName = "Base DLC";
  dlc.installLocation = "d:\\epic\\base\\";  // same folder, other spelling
  dlc.launchExecutable = "Bin\\base.exe";
  dlc.appName = "BaseDLC";
  dlc.mainGameAppName = "Base";
  dlc.categories = {"addons"};
  // Manifest file names decide which is listed first, so swapping them shows that the main game
  // wins by its content and not by being read first.
  for (bool baseFirst : {true, false}) {
    SCOPED_TRACE(baseFirst ? "base manifest first" : "add-on manifest first");
    testing::TestMachine m;
    m.Drive('d');
    testing::EpicItem a = base, b = dlc;
    a.file = baseFirst ? "A.item" : "B.item";
    b.file = baseFirst ? "B.item" : "A.item";
    testing::EpicGame(m, a, {{"Bin\\base.exe", 2 * kMiB}});
    // No files of its own: the folder already holds base.exe, and both manifests must collapse
    // into one item.
    testing::EpicGame(m, b, {});
    // An add-on alone in its folder; a game without launch ids; a manifest
    // whose LaunchExecutable is gone (scored choice); broken JSON.
    testing::EpicGame(m,
                      {.file = "C.item",
                       .displayName = "Lonely DLC",
                       .installLocation = "D:\\Epic\\Lonely",
                       .launchExecutable = "l.exe",
                       .appName = "L",
                       .mainGameAppName = "Other"},
                      {{"l.exe", 20 * kMiB}});
    // The namespace is left empty, so one of the three ids is missing and the launch address is
    // expected to be "".
    testing::EpicGame(m,
                      {.file = "D.item",
                       .displayName = "Alan Wake",
                       .installLocation = "D:\\Epic\\AlanWake",
                       .launchExecutable = "gone.exe",
                       .catalogItemId = "x",
                       .appName = "AW"},
                      {{"AlanWake.exe", 20 * kMiB}});
    m.File("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\E.item", "{broken");
    // A LaunchExecutable that climbs out of its folder is not taken.
    m.SparseFile("D:\\Epic\\Outside\\evil.exe", 50 * kMiB);
    // The target exists and is larger than Climb.exe, so neither a missing file nor a size
    // comparison explains the expected choice.
    testing::EpicGame(m,
                      {.file = "F.item",
                       .displayName = "Climb",
                       .installLocation = "D:\\Epic\\Climb",
                       .launchExecutable = "..\\Outside\\evil.exe",
                       .appName = "CL"},
                      {{"Climb.exe", 20 * kMiB}});
    // The order is by title, not by manifest file or folder: "Fortnite Base" comes last though its
    // manifests are A and B. Its address joins "fn", "item 1" and "Base" with colons and escapes
    // the result, so ":" becomes "%3A" and the space "%20".
    expectItems(
        "epic", scan(EpicScanner()),
        {
            {"Alan Wake", "AW", "D:\\Epic\\AlanWake", "D:\\Epic\\AlanWake\\AlanWake.exe", ""},
            {"Climb", "CL", "D:\\Epic\\Climb", "D:\\Epic\\Climb\\Climb.exe", ""},
            {"Fortnite Base", "Base", "D:\\Epic\\Base", "D:\\Epic\\Base\\Bin\\base.exe",
             "com.epicgames.launcher://apps/fn%3Aitem%201%3ABase?action=launch&silent=true"},
        });
  }
}

TEST(EpicScanner, ProgramDataFromTheEnvironment) {
  testing::TestMachine m;
  // Moves the manifest folder to another drive; the first game below is written there through the
  // last argument, the second goes to the default place.
  m.Drive('d').Env("PROGRAMDATA", "D:\\PD");
  testing::EpicGame(m,
                    {.file = "A.item",
                     .displayName = "Foo",
                     .installLocation = "D:\\Epic\\Foo",
                     .launchExecutable = "foo.exe",
                     .appName = "Foo"},
                    {{"foo.exe", 2 * kMiB}}, "D:\\PD");
  testing::EpicGame(m,
                    {.file = "B.item",
                     .displayName = "Bar",
                     .installLocation = "D:\\Epic\\Bar",
                     .launchExecutable = "bar.exe",
                     .appName = "Bar"},
                    {{"bar.exe", 2 * kMiB}});  // under C:\ProgramData: not read
  auto items = scan(EpicScanner());
  // Fatal on a mismatch, because items[0] is read next.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "Foo");

  // Stopped before the scan starts, on a machine that has just given one item, so the empty list
  // is due to cancellation. It must still arrive as a value and not as an error.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled =
      EpicScanner().Scan(Context::FromStopToken(stop.get_token()), *platform::Current());
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->empty());
}

}  // namespace
}  // namespace velmorant::launchers

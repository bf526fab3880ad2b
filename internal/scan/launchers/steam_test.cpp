/*
 * Tests how Steam clients, libraries, games and Proton prefixes are found on a simulated machine,
 * and which client and prefix an installation is then given. Apart from the pure path splitting, a
 * test fills a TestMachine with drives, registry values, folders and manifests and then queries
 * platform::Current(), so the fixture has to exist before the tested code runs and stay alive
 * until it is done. expectItems compares whole scan results, including their order. A
 * logging::Capture is opened before the scan whose log lines are checked. Where the setup differs
 * from case to case, each case builds its own machine, so no file of one case is seen by the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "internal/logging/log.h"
#include "internal/scan/launchers/internal.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/sizes.h"
#include "internal/util/ids.h"

namespace velmorant::launchers {
namespace {

using testing::kMiB;

// The empty stop token can never report a stop, so scans with this context run to their end. The
// clock goes in by address and has to outlive the context; its time is what LastSeenAt is compared
// with.
Context ctxAt(const FakeClock& clock) { return Context::FromStopToken({}, &clock); }

// What a test expects of one item; the installation id and size follow from
// the executable (or the root when there is none).
struct SteamWant {
  std::string name, appid;
  // The app id as a number, 0 when the item has none: the manifest id "abc" stays as text in
  // `appid` and gives 0 here, and so does a non-Steam shortcut.
  int64_t steamAppID;
  std::string root, exe;
  // 0 for an item without an executable. Unsigned like the fixture sizes, so it is cast to the
  // signed SizeBytes for the comparison.
  uint64_t size;
};

// Compares by position, so the order of the scan is part of what a test expects: libraries in the
// order they are listed, and within one the manifests in the text order of their ids ("440" before
// "70", "1145360" before "570").
void expectItems(const std::vector<ScanItem>& got, const std::vector<SteamWant>& want,
                 int64_t now) {
  // Has to come before the loop, which indexes `got` by the positions of `want`. A failed ASSERT
  // leaves only this helper; the calling test goes on with its next check.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const ScanItem& g = got[i];
    EXPECT_EQ(g.Name, want[i].name);
    EXPECT_EQ(g.Source, "steam");
    EXPECT_EQ(g.SourceAppID, want[i].appid);
    EXPECT_EQ(g.SteamAppID, want[i].steamAppID);
    EXPECT_EQ(g.RootPath, want[i].root);
    EXPECT_EQ(g.ExePath, want[i].exe);
    EXPECT_EQ(g.SizeBytes, static_cast<int64_t>(want[i].size));
    EXPECT_EQ(g.LaunchURI, "steam://rungameid/" + want[i].appid);
    // The id is derived from the executable's path, or from the root folder when no executable was
    // found, so Team Fortress 2 in the first test still has an id.
    EXPECT_EQ(g.InstallID, util::InstallationID(want[i].exe.empty() ? want[i].root : want[i].exe));
    EXPECT_EQ(g.LastSeenAt, now);
    // The scanner leaves the game key blank in its items.
    EXPECT_EQ(g.GameKey, "");
  }
}

// Seven of the eleven manifests must yield nothing or are plain games told apart by one detail
// each; the expected list below holds the four that survive.
TEST(SteamScanner, LibrariesAndManifests) {
  testing::TestMachine m;
  m.Drive('d');
  // Only the 32-bit key holds the client folder; the library file lists the
  // client folder and a second drive with doubled backslashes.
  testing::SteamClient(m, "C:\\Program Files (x86)\\Steam",
                       {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}, /*wow64=*/true);
  const std::string lib1 = "C:\\Program Files (x86)\\Steam";
  const std::string lib2 = "D:\\SteamLibrary";
  testing::SteamGame(m, lib1, "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
  testing::SteamGame(m, lib1, "228980", "Steamworks Common Redistributables", "Steamworks Shared",
                     {{"x.exe", 20 * kMiB}});
  testing::SteamGame(m, lib1, "1007", "Foo Dedicated SERVER", "FooDS", {{"ds.exe", 20 * kMiB}});
  testing::SteamGame(m, lib2, "abc", "Odd Id", "Odd", {{"odd.exe", 30 * kMiB}});
  // A game whose folder exists but holds no executable is kept, with an empty ExePath and size 0.
  testing::SteamGame(m, lib2, "440", "Team Fortress 2", "Team Fortress 2", {});  // no executable
  // The install folder climbs out of the library: from D:\SteamLibrary\steamapps\common three
  // steps up is D:\, so it would name D:\Windows. Such a manifest gives no item.
  testing::SteamGame(m, lib2, "500", "Escapee", "..\\..\\..\\Windows", {{"x.exe", 20 * kMiB}});
  // A manifest whose folder is gone, and one with mixed-case keys and a later nested name.
  m.File(lib2 + "\\steamapps\\appmanifest_10.acf",
         "\"AppState\"\n{\n\"appid\" \"10\"\n\"name\" \"Gone\"\n\"installdir\" \"Gone\"\n}\n");
  // Keys match in any letter case, and the last "name" in the file wins even inside a nested
  // block, hence "Half-Life (user)" in the expected items.
  m.File(lib2 + "\\steamapps\\appmanifest_70.acf",
         "\"AppState\"\n{\n\"AppID\" \"70\"\n\"Name\" \"Half-Life\"\n\"InstallDir\" \"Half-Life\"\n"
         "\"UserConfig\"\n{\n\"name\" \"Half-Life (user)\"\n}\n}\n");
  testing::InstallFiles(m, lib2 + "\\steamapps\\common\\Half-Life", {{"hl.exe", 12 * kMiB}});
  // A manifest with neither name nor installdir is skipped.
  m.File(lib2 + "\\steamapps\\appmanifest_99.acf", "\"AppState\"\n{\n\"appid\" \"99\"\n}\n");

  FakeClock clock(1'750'000'000);
  logging::Capture logs;
  auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  const std::string c1 = lib1 + "\\steamapps\\common\\";
  const std::string c2 = lib2 + "\\steamapps\\common\\";
  expectItems(
      *items,
      {
          {"Portal 2", "620", 620, c1 + "Portal 2", c1 + "Portal 2\\portal2.exe", 20 * kMiB},
          {"Team Fortress 2", "440", 440, c2 + "Team Fortress 2", "", 0},
          {"Half-Life (user)", "70", 70, c2 + "Half-Life", c2 + "Half-Life\\hl.exe", 12 * kMiB},
          {"Odd Id", "abc", 0, c2 + "Odd", c2 + "Odd\\odd.exe", 30 * kMiB},
      },
      1'750'000'000);
  // Skipped manifests are passed over silently: the missing folder, the climbing path and the
  // incomplete manifest leave no log line.
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(SteamScanner, ClientAndLibraryFileTroubles) {
  FakeClock clock;
  {
    SCOPED_TRACE("not installed: empty InstallPath values");
    testing::TestMachine m;
    // The registry value exists but is empty, which has to count the same as no Steam at all
    // rather than as a client at the path "".
    m.RegString(platform::Hive::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath", "");
    logging::Capture logs;
    auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE(items->empty());
    // Exactly one line, holding both the message and the reason. The size is asserted first
    // because Lines()[0] is read below.
    ASSERT_EQ(logs.Lines().size(), 1u);
    EXPECT_TRUE(logs.Has("steam not found"));
    EXPECT_NE(logs.Lines()[0].find("steam not installed"), std::string::npos);
  }
  {
    SCOPED_TRACE("no libraryfolders.vdf: the client folder is the library");
    testing::TestMachine m;
    // With no libraries given the fixture leaves out libraryfolders.vdf. The scan then falls back
    // to the client folder as its one library and logs the failed read.
    testing::SteamClient(m, "C:\\Steam", {});
    testing::SteamGame(m, "C:\\Steam", "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
    logging::Capture logs;
    auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].Name, "Portal 2");
    EXPECT_TRUE(logs.Has("read libraryfolders"));
  }
  {
    SCOPED_TRACE("libraryfolders.vdf without a path: no library");
    testing::TestMachine m;
    testing::SteamClient(m, "C:\\Steam", {});
    // This file is complete and merely lists nothing, so the fallback to the client folder must
    // not happen: Portal 2 is on disk and still not found. An empty or broken file, tested below,
    // does cause the fallback.
    m.File("C:\\Steam\\steamapps\\libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
    testing::SteamGame(m, "C:\\Steam", "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
    auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
    EXPECT_TRUE(items->empty());
  }
}

TEST(SteamScanner, AnUnreadableLibraryFileIsReportedAndTheClientFolderScanned) {
  FakeClock clock;
  // The whole list names D:\Lib and not the client folder, so finding the game in C:\Steam proves
  // that the fallback was used and not a half-read list.
  const std::string whole =
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Lib\"\n\t}\n}\n";
  struct Case {
    std::string name, text;
  };
  // Half of the 52 characters ends right after the inner opening brace. The cut at "Lib" keeps 42
  // characters and ends inside the quoted path; the search is case-sensitive, so it passes over
  // "libraryfolders". The binary text needs its explicit length because it starts with a zero
  // byte, at which a plain C string would end.
  const std::vector<Case> cases = {
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"cut inside a value", whole.substr(0, whole.find("Lib"))},
      {"binary", std::string("\0\x02libraryfolders\0\x01path\0D:\\Lib\0\x08\x08", 30)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestMachine m;
    testing::SteamClient(m, "C:\\Steam", {});
    m.File("C:\\Steam\\steamapps\\libraryfolders.vdf", c.text);
    testing::SteamGame(m, "C:\\Steam", "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
    logging::Capture logs;
    auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].Name, "Portal 2");
    EXPECT_TRUE(logs.Has("read libraryfolders"));
  }
}

TEST(SteamScanner, CancelledBeforeTheFirstManifest) {
  testing::TestMachine m;
  testing::SteamClient(m, "C:\\Steam", {"C:\\Steam"});
  testing::SteamGame(m, "C:\\Steam", "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
  std::stop_source stop;
  // The stop is requested before the scan starts, so even the one valid game must not be listed.
  // Cancelling is not an error: the scan still returns a value, an empty list.
  stop.request_stop();
  auto items = SteamScanner().Scan(Context::FromStopToken(stop.get_token()), *platform::Current());
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

// Both clients on one machine: a Windows Steam in the prefix and the native
// client with a second library on another drive, holding a Proton game, a
// Linux game and a compatibility tool.
TEST(SteamScanner, WindowsAndNativeClients) {
  testing::TestMachine m;
  m.Drive('d');
  const std::string win = "C:\\Program Files (x86)\\Steam";
  testing::SteamClient(m, win, {win});
  testing::SteamGame(m, win, "620", "Portal 2", "Portal 2", {{"portal2.exe", 20 * kMiB}});
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  const std::string lib2 = "D:\\Games\\SteamLibrary";
  // The native client's folder is its own first library and is listed as such, next to the one on
  // D:.
  testing::NativeSteamClient(m, native, {native, lib2});
  testing::SteamGame(m, native, "1145360", "Hades", "Hades", {{"x64\\Hades.exe", 30 * kMiB}});
  testing::ProtonPrefix(m, native, "1145360");
  // The 40 MiB file has no .exe ending, so the item below has an empty ExePath and size 0, yet the
  // Linux game itself is listed.
  testing::SteamGame(m, native, "570", "Dota 2", "dota 2 beta", {{"game\\bin\\dota2", 40 * kMiB}});
  // Must be missing from the expected items, although it has a manifest and a folder like a game.
  testing::SteamGame(m, native, "2348590", "Proton 8.0", "Proton 8.0", {{"proton", kMiB}});
  m.File(native + "\\steamapps\\common\\Proton 8.0\\toolmanifest.vdf", "\"manifest\"\n{\n}\n");
  testing::SteamGame(m, lib2, "413150", "Stardew Valley", "Stardew Valley",
                     {{"Stardew Valley.exe", 20 * kMiB}});
  testing::ProtonPrefix(m, lib2, "413150");

  FakeClock clock(1'750'000'000);
  logging::Capture logs;
  auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  const std::string cw = win + "\\steamapps\\common\\";
  const std::string c1 = native + "\\steamapps\\common\\";
  const std::string c2 = lib2 + "\\steamapps\\common\\";
  expectItems(
      *items,
      {
          {"Portal 2", "620", 620, cw + "Portal 2", cw + "Portal 2\\portal2.exe", 20 * kMiB},
          {"Hades", "1145360", 1145360, c1 + "Hades", c1 + "Hades\\x64\\Hades.exe", 30 * kMiB},
          {"Dota 2", "570", 570, c1 + "dota 2 beta", "", 0},
          {"Stardew Valley", "413150", 413150, c2 + "Stardew Valley",
           c2 + "Stardew Valley\\Stardew Valley.exe", 20 * kMiB},
      },
      1'750'000'000);
  EXPECT_TRUE(logs.Lines().empty());

  // The Proton games have their prefix beside their library's games; the
  // Linux game and the Windows client's game have none.
  EXPECT_EQ(ProtonPrefix(c1 + "Hades", "1145360"),
            native + "\\steamapps\\compatdata\\1145360\\pfx");
  EXPECT_EQ(ProtonPrefix(c2 + "Stardew Valley", "413150"),
            lib2 + "\\steamapps\\compatdata\\413150\\pfx");
  EXPECT_EQ(ProtonPrefix(c1 + "dota 2 beta", "570"), "");
  EXPECT_EQ(ProtonPrefix(cw + "Portal 2", "620"), "");
  // An id that contains a path step is refused, even though the plain id has a prefix in this
  // library.
  EXPECT_EQ(ProtonPrefix(c1 + "Hades", "..\\1145360"), "");
  // This root lies as deep below steamapps as common\Hades does, so going up two levels would
  // reach the right compatdata folder. The answer is still "", because the root has to be below
  // steamapps\common.
  EXPECT_EQ(ProtonPrefix(native + "\\steamapps\\compatdata\\1145360", "1145360"), "");
  // The Windows client comes first and the native folder second; the native libraries below leave
  // the Windows one out.
  EXPECT_EQ(SteamFolders(*platform::Current()), (std::vector<std::string>{win, native}));
  EXPECT_EQ(NativeSteamLibraries(*platform::Current()), (std::vector<std::string>{native, lib2}));
}

// Where the native client is looked for: its own folder first, the link the
// installer makes (resolved), and the Flatpak client's folder.
TEST(SteamScanner, NativeClientFolders) {
  const std::string home = "C:\\home\\tester\\";
  struct Case {
    std::string name;
    std::vector<std::string> folders;  // made below the home folder
    std::string link;                  // ".steam\steam" links to this folder when set
    std::string want;                  // the client folder found, "" for none
  };
  // In the "link only" case the client is reachable through .steam\steam, but the expected folder
  // is the link's target, since links are resolved. The last case has two clients and expects the
  // first in search order.
  const std::vector<Case> cases = {
      {"none", {}, "", ""},
      {"own folder", {".local\\share\\Steam"}, "", ".local\\share\\Steam"},
      {"link only",
       {".steam\\debian-installation"},
       ".steam\\debian-installation",
       ".steam\\debian-installation"},
      {"flatpak",
       {".var\\app\\com.valvesoftware.Steam\\.local\\share\\Steam"},
       "",
       ".var\\app\\com.valvesoftware.Steam\\.local\\share\\Steam"},
      {"own folder before flatpak",
       {".local\\share\\Steam", ".var\\app\\com.valvesoftware.Steam\\.local\\share\\Steam"},
       "",
       ".local\\share\\Steam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestMachine m;
    for (const std::string& f : c.folders) testing::NativeSteamClient(m, home + f, {});
    if (!c.link.empty()) {
      // The folder that will hold the link must exist before the link can be made.
      m.Dir(home + ".steam");
      // The first argument is the target and the second the new link. Both are turned into host
      // paths, because std::filesystem works on the real file system and not on the machine's
      // Windows form.
      std::filesystem::create_directory_symlink(m.Host(home + c.link),
                                                m.Host(home + ".steam\\steam"));
    }
    const std::optional<std::string> got = NativeSteamFolder(*platform::Current());
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // value_or turns a missing client into a failed comparison instead of a read of an empty
    // optional.
    EXPECT_EQ(got.value_or(""), home + c.want);
    // Without a library file the client folder is the only library.
    testing::SteamGame(m, home + c.want, "620", "Portal 2", "Portal 2", {{"portal2.exe", kMiB}});
    FakeClock clock;
    auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].RootPath, home + c.want + "\\steamapps\\common\\Portal 2");
  }
}

// Every native client folder is read: a leftover deb folder (no games, no
// library file) does not hide the Flatpak client's games, and the link the
// installer makes to the deb folder does not read its library twice.
TEST(SteamScanner, EveryNativeClientFolderIsRead) {
  testing::TestMachine m;
  m.Drive('d');
  const std::string home = "C:\\home\\tester\\";
  const std::string deb = home + ".local\\share\\Steam";
  const std::string flatpak = home + ".var\\app\\com.valvesoftware.Steam\\.local\\share\\Steam";
  const std::string lib = "D:\\Flat Library";
  testing::NativeSteamClient(m, deb, {});
  m.Dir(home + ".steam");
  std::filesystem::create_directory_symlink(m.Host(deb), m.Host(home + ".steam\\steam"));
  // Half-Life lies in the folder that both the direct path and the link lead to, so reading the
  // two as separate clients would list it twice.
  testing::SteamGame(m, deb, "70", "Half-Life", "Half-Life", {{"hl_linux", kMiB}});
  testing::NativeSteamClient(m, flatpak, {flatpak, lib});
  testing::SteamGame(m, flatpak, "1145360", "Hades", "Hades", {{"Hades.exe", kMiB}});
  testing::SteamGame(m, lib, "413150", "Stardew Valley", "Stardew Valley", {{"sdv.exe", kMiB}});

  FakeClock clock;
  auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  std::vector<std::string> names;
  for (const ScanItem& it : *items) names.push_back(it.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Half-Life", "Hades", "Stardew Valley"}));
  // Three of the searched places exist, but the link resolves to the deb folder and is dropped,
  // which leaves two.
  EXPECT_EQ(SteamPlaces::Read(*platform::Current()).NativeFolders(),
            (std::vector<std::string>{deb, flatpak}));
  // The deb folder has no library file and stands for itself; the Flatpak client's file adds its
  // own folder and the one on D:.
  EXPECT_EQ(NativeSteamLibraries(*platform::Current()),
            (std::vector<std::string>{deb, flatpak, lib}));
}

// Steam's runtimes and tools are no games, whether or not their folder holds
// a toolmanifest.vdf: by their app ids and by their names; a game whose name
// merely starts like one stays.
TEST(SteamScanner, RuntimesAndToolsAreLeftOut) {
  testing::TestMachine m;
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  testing::NativeSteamClient(m, native, {native});
  struct Tool {
    const char *appid, *name;
  };
  for (const Tool& t :
       {Tool{"1826330", "Proton EasyAntiCheat Runtime"}, Tool{"1161040", "Proton BattlEye Runtime"},
        Tool{"1628350", "Steam Linux Runtime 3.0 (sniper)"}, Tool{"9999001", "Proton 11.0"},
        Tool{"9999002", "Proton Experimental"}, Tool{"9999003", "Steam Linux Runtime 4.0"}})
    testing::SteamGame(m, native, t.appid, t.name, t.name, {{"x", kMiB}});
  testing::SteamGame(m, native, "1151340", "Protonaut Tactics", "Protonaut", {{"p.exe", kMiB}});
  // Starts with "Proton " just as "Proton 11.0" and "Proton Experimental" do, so a test for that
  // beginning alone would drop this game. The words after it have to decide.
  testing::SteamGame(m, native, "9999004", "Proton Pulse", "Proton Pulse", {{"pp.exe", kMiB}});

  FakeClock clock;
  auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  std::vector<std::string> names;
  for (const ScanItem& it : *items) names.push_back(it.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Protonaut Tactics", "Proton Pulse"}));
}

// Each installation's runtime from one read: the Windows Steam's games run in
// the machine's prefix through it, the native client's in their Proton
// prefix (known from the compatdata listing) or in none (a Linux game), and
// an installation outside every library has no client.
TEST(SteamPlacesTest, EachInstallationKnowsItsRuntime) {
  testing::TestMachine m;
  m.Drive('d');
  const std::string win = "C:\\Program Files (x86)\\Steam";
  testing::SteamClient(m, win, {win});
  // WindowsClient() depends on this file; the registry entry alone would only give
  // WindowsFolder().
  m.File(win + "\\steam.exe", "MZ");
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  const std::string lib = "D:\\SteamLibrary";
  testing::NativeSteamClient(m, native, {native, lib});
  testing::ProtonPrefix(m, lib, "1145360");
  // Must stay out of the library's `prefixes`, which are checked below to hold just "1145360".
  m.Dir(lib + "\\steamapps\\compatdata\\570");  // a prefix folder without drive_c

  const SteamPlaces places = SteamPlaces::Read(*platform::Current());
  EXPECT_TRUE(places.WindowsClient());
  EXPECT_EQ(places.WindowsFolder(), win);
  // The order is the Windows library, the native folder, then D:\SteamLibrary, so index 2 is the
  // library with the compatdata folders. Asserted because that index is read next.
  ASSERT_EQ(places.Libraries().size(), 3u);
  EXPECT_EQ(places.Libraries()[2].prefixes, std::vector<std::string>{"1145360"});

  // Prefix() is converted to Windows form, the form in which Annotate writes inst.Prefix.
  const std::string machinePrefix = m.machine()->WindowsPath(m.machine()->Prefix());
  struct Case {
    std::string what, source, root, appid;
    domain::GameClient client;
    std::string prefix;
  };
  // With NativeSteam an empty prefix means that the game runs without one. A path that merely
  // looks like steamapps\common is not enough: C:\Old is no listed library and gets no client. The
  // last case repeats the Proton game's root and id under the source "gog", so the source has to
  // be checked as well as the path.
  const std::vector<Case> cases = {
      {"Windows Steam", "steam", win + "\\steamapps\\common\\Gears", "1184050",
       domain::GameClient::PrefixSteam, machinePrefix},
      {"Proton game", "steam", lib + "\\steamapps\\common\\Hades", "1145360",
       domain::GameClient::NativeSteam, lib + "\\steamapps\\compatdata\\1145360\\pfx"},
      {"Linux game", "steam", native + "\\steamapps\\common\\dota 2 beta", "570",
       domain::GameClient::NativeSteam, ""},
      {"prefix without drive_c", "steam", lib + "\\steamapps\\common\\Dota", "570",
       domain::GameClient::NativeSteam, ""},
      {"Steam game outside every library", "steam", "C:\\Old\\steamapps\\common\\X", "1",
       domain::GameClient::None, machinePrefix},
      {"another store", "gog", lib + "\\steamapps\\common\\Hades", "1145360",
       domain::GameClient::None, machinePrefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // LaunchURI stays empty, so the Steam game outside the libraries cannot pass for a non-Steam
    // shortcut and falls to the machine's prefix.
    domain::Installation inst{.Source = c.source, .SourceAppID = c.appid, .RootPath = c.root};
    places.Annotate(inst);
    EXPECT_EQ(inst.Client, c.client);
    EXPECT_EQ(inst.Prefix, c.prefix);
  }
}

// Where a path's Proton prefix ends, any letter case, the last one counting.
TEST(SplitProtonPath, PrefixAndPathBelowIt) {
  struct Case {
    std::string path, prefix, rel;
    bool inside;
  };
  // The prefix keeps the letter case of the input, and `rel` has no leading backslash:
  // "...\1\pfx\drive_c\x" gives "drive_c\x". In the nested path the split comes after
  // compatdata\2\pfx and not after the first pfx. A path that stops at compatdata\1 is outside, as
  // the pfx folder is part of the match.
  const std::vector<Case> cases = {
      {"D:\\L\\steamapps\\compatdata\\1\\pfx\\drive_c\\x", "D:\\L\\steamapps\\compatdata\\1\\pfx",
       "drive_c\\x", true},
      {"D:\\L\\SteamApps\\CompatData\\1\\PFX", "D:\\L\\SteamApps\\CompatData\\1\\PFX", "", true},
      {"D:\\L\\steamapps\\compatdata\\1\\pfx\\drive_c\\steamapps\\compatdata\\2\\pfx\\y",
       "D:\\L\\steamapps\\compatdata\\1\\pfx\\drive_c\\steamapps\\compatdata\\2\\pfx", "y", true},
      {"D:\\L\\steamapps\\compatdata\\1", "", "", false},
      {"C:\\users\\tester\\AppData\\Roaming\\Game", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = SplitProtonPath(c.path);
    ASSERT_EQ(got.has_value(), c.inside);
    // Paths outside a prefix are done here, as there is no result to compare.
    if (!got) continue;
    EXPECT_EQ(got->prefix, c.prefix);
    EXPECT_EQ(got->rel, c.rel);
  }
}

// The user's non-Steam games of a native client are Steam installations with
// the client's address of their shortcut; the one Proton runs has its prefix.
TEST(SteamScanner, NonSteamShortcutsOfTheNativeClient) {
  testing::TestMachine m;
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  testing::NativeSteamClient(m, native, {native});
  const std::string games = "C:\\home\\tester\\Games";
  m.File(games + "\\Lantern\\Lantern.exe", "MZ").File(games + "\\Tux\\tux", "#!");
  // Both ids are above 2147483647, the largest signed 32-bit number, so they have to be carried as
  // unsigned values.
  testing::SteamShortcuts(m, native, "12345",
                          {{3045616214u, "Lantern Drift", games + "\\Lantern\\Lantern.exe"},
                           {2147483650u, "Tux Kart", games + "\\Tux\\tux"}});
  m.File(native + "\\userdata\\777\\config\\shortcuts.vdf",
         "\x00shortcuts\x00\x00"
         "0");  // cut short
  // Only the first shortcut gets a Proton prefix; the second has none and stands for a Linux game.
  testing::ProtonPrefix(m, native, "3045616214");

  FakeClock clock;
  auto items = SteamScanner().Scan(ctxAt(clock), *platform::Current());
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  const ScanItem& lantern = (*items)[0];
  EXPECT_EQ(lantern.Name, "Lantern Drift");
  EXPECT_EQ(lantern.SourceAppID, "3045616214");
  // The shortcut's id is kept as text in SourceAppID and is not passed on as a Steam app id.
  EXPECT_EQ(lantern.SteamAppID, 0);
  // A shortcut has no manifest to name its folder; the root is the folder of its executable.
  EXPECT_EQ(lantern.RootPath, games + "\\Lantern");
  EXPECT_EQ(lantern.ExePath, games + "\\Lantern\\Lantern.exe");
  // 3045616214 shifted left by 32 bits is 13080822035297337344, and 0x02000000 adds 33554432. The
  // result is above the signed 64-bit maximum, so the arithmetic has to be unsigned.
  EXPECT_EQ(lantern.LaunchURI, "steam://rungameid/13080822035330891776");
  EXPECT_EQ((*items)[1].Name, "Tux Kart");

  const SteamPlaces places = SteamPlaces::Read(*platform::Current());
  for (const ScanItem& it : *items) {
    SCOPED_TRACE(it.Name);
    // LaunchURI has to be copied along: these roots lie outside the libraries, and the address is
    // what ties the installation to the native client. Without it Annotate would give no client
    // and the machine's prefix.
    domain::Installation inst{.Source = it.Source,
                              .SourceAppID = it.SourceAppID,
                              .RootPath = it.RootPath,
                              .LaunchURI = it.LaunchURI};
    places.Annotate(inst);
    EXPECT_EQ(inst.Client, domain::GameClient::NativeSteam);
    EXPECT_EQ(inst.Prefix,
              it.Name == "Tux Kart" ? "" : native + "\\steamapps\\compatdata\\3045616214\\pfx");
  }
}

TEST(FixedDrives, OnlyFixedDrivesInLetterOrder) {
  testing::TestMachine m;
  // Drive E is added first and takes the default type, fixed; D and F are there to be left out. C:
  // is not added here but expected below, as the machine comes with it.
  m.Drive('e').Drive('d', platform::DriveType::Removable).Drive('f', platform::DriveType::Network);
  EXPECT_EQ(windowsFixedDrives(*platform::Current()), (std::vector<std::string>{"C:\\", "E:\\"}));
}

// The native client counts as a Steam client in each of the folders Linux
// players have it in; a Windows Steam only with its steam.exe.
TEST(SteamClientTest, PresentInThePrefixOrNatively) {
  for (const char* sub : {R"(.local\share\Steam)", R"(.steam\steam)",
                          R"(.var\app\com.valvesoftware.Steam\.local\share\Steam)"}) {
    SCOPED_TRACE(sub);
    testing::TestMachine m;
    // Checked on the fresh machine first, so that the folder made next is what changes the answer.
    EXPECT_FALSE(SteamClientPresent(*platform::Current()));
    // An empty folder is enough, with no client files in it. Here .steam\steam is a real folder
    // and not a link, so it is returned under its own path.
    m.Dir(std::string(R"(C:\home\tester\)") + sub);
    EXPECT_TRUE(SteamClientPresent(*platform::Current()));
    EXPECT_EQ(NativeSteamFolder(*platform::Current()).value_or(""),
              std::string(R"(C:\home\tester\)") + sub);
  }
  testing::TestMachine m;
  // A registry entry and a steamapps folder without steam.exe, as the first check expects, are no
  // client.
  m.RegString(platform::Hive::LocalMachine, R"(SOFTWARE\Valve\Steam)", "InstallPath", R"(C:\Steam)")
      .Dir(R"(C:\Steam\steamapps)");
  EXPECT_FALSE(SteamClientPresent(*platform::Current()));
  // Adding the file to the same machine changes the next answer, so the presence check has to read
  // the disk on each call and not keep an earlier result.
  m.File(R"(C:\Steam\steam.exe)", "MZ");
  EXPECT_TRUE(SteamClientPresent(*platform::Current()));
}

}  // namespace
}  // namespace velmorant::launchers

/*
 * Checks which installation a launch picks, which road it takes and what it reports, with a real
 * SQLite store in a temporary folder and fakes for the machine, processes and address handlers.
 * LauncherTest holds one game and lets each test add installations; TwoClientsTest builds on it
 * with a Windows Steam and a native client side by side. The tests read the fakes' call lists
 * after Launch, so both the expected call and the absence of others are checked. The last test
 * swaps the fake handlers for the real ones, to follow an address down to the process system and
 * the desktop.
 */
#include "internal/launcher/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/desktop/fake.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/urihandler/urihandler_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/test_machine.h"

namespace velmorant::launcher {
namespace {

// The store is declared after the folder that holds its file, so it is destroyed first. Tests
// share the fakes with the service through shared pointers and can queue failures or read calls at
// any time.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sqlite::Store::Open(dir.path() + "/v.db");
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    domain::Game g;
    g.ID = "game_1";
    g.Name = "Foo";
    g.Slug = "foo";
    ASSERT_TRUE(store->UpsertGame(g));
  }
  // The service over the store, starting games through the fakes.
  Service launcher() const {
    // Each call builds a new service from the current members, so a test that replaces uris sees
    // the new fake used by its next launch.
    return Service(*store, {.procs = procs, .uris = uris, .machine = platform::Current});
  }
  // The installation belongs to game_1 whatever its ID. Client is not set here, as Launch has it
  // filled in by the annotation.
  void add(std::string id, std::string source, std::string root, std::string exe, std::string uri) {
    domain::Installation in;
    in.ID = std::move(id);
    in.GameID = "game_1";
    in.Source = std::move(source);
    in.RootPath = std::move(root);
    in.ExePath = std::move(exe);
    in.LaunchURI = std::move(uri);
    ASSERT_TRUE(store->UpsertInstallation(in));
  }

  testing::TempDir dir;
  testing::TestMachine machine;
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<urihandler::FakeHandlers> uris = std::make_shared<urihandler::FakeHandlers>();
  std::unique_ptr<sqlite::Store> store;
};

// Both executables exist and both schemes are registered, so nothing but the order of preference
// decides: Steam's priority 1 beats GOG's 3, and a Steam address comes before its executable. GOG
// is added first, so being added first is not what wins.
TEST_F(LauncherTest, SteamURIWinsOverGOGAndOverItsOwnExe) {
  machine.File("C:\\Steam\\Foo\\foo.exe", "MZ").File("C:\\GOG\\Foo\\foo.exe", "MZ");
  uris->Register("steam");
  uris->Register("goggalaxy");
  add("inst_gog", "gog", "C:\\GOG\\Foo", "C:\\GOG\\Foo\\foo.exe", "goggalaxy://openGame/1");
  add("inst_steam", "steam", "C:\\Steam\\Foo", "C:\\Steam\\Foo\\foo.exe", "steam://rungameid/1");
  auto r = launcher().Launch("game_1", "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Method, "uri");
  EXPECT_EQ(r->Installation.ID, "inst_steam");
  EXPECT_EQ(uris->Opened(), std::vector<std::string>{"steam://rungameid/1"});
  EXPECT_TRUE(procs->Started().empty());
}

// A game of the native Linux client (a Proton game here, its executable on
// disk) starts through the desktop's handler, even where the prefix has a
// Windows Steam of its own; a game of that Windows Steam still goes through it.
TEST_F(LauncherTest, NativeClientGamesStartThroughTheDesktopHandler) {
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  machine.Drive('d');
  testing::NativeSteamClient(machine, native, {native, "D:\\SteamLibrary"});
  const std::string game = "D:\\SteamLibrary\\steamapps\\common\\Foo";
  machine.File(game + "\\foo.exe", "MZ").File("C:\\Steam\\Foo\\foo.exe", "MZ");
  // The road for the native client does not depend on a registered scheme, so both passes must end
  // in the same call.
  for (bool prefixSteam : {false, true}) {
    SCOPED_TRACE(prefixSteam ? "the prefix knows steam://" : "no handler known");
    // A new fake per pass starts with empty call lists; otherwise the second pass would also see
    // the first one's address.
    uris = std::make_shared<urihandler::FakeHandlers>();
    if (prefixSteam) uris->Register("steam");
    // The second pass saves the same ID again, which relies on the store accepting an existing
    // installation.
    add("inst_native", "steam", game, game + "\\foo.exe", "steam://rungameid/1245620");
    auto r = launcher().Launch("game_1", "inst_native");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Method, "uri");
    EXPECT_EQ(uris->OpenedOnDesktop(), std::vector<std::string>{"steam://rungameid/1245620"});
    EXPECT_TRUE(uris->Opened().empty());
    EXPECT_TRUE(procs->Started().empty());
  }
  // Still uses the fake of the last pass, where steam is registered and Opened is empty. No
  // Windows client was set up on this machine, so the address goes to the general handler and not
  // to the prefix call.
  add("inst_win", "steam", "C:\\Steam\\Foo", "C:\\Steam\\Foo\\foo.exe", "steam://rungameid/1");
  auto r = launcher().Launch("game_1", "inst_win");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(uris->Opened(), std::vector<std::string>{"steam://rungameid/1"});
}

// The scheme is registered too, which shows that outside Steam an existing executable is preferred
// to the address.
TEST_F(LauncherTest, GOGExeStartsInItsFolder) {
  machine.File("C:\\GOG\\Foo\\bin\\foo.exe", "MZ");
  uris->Register("goggalaxy");
  add("inst_gog", "gog", "C:\\GOG\\Foo", "C:\\GOG\\Foo\\bin\\foo.exe", "goggalaxy://x");
  auto r = launcher().Launch("game_1", "inst_gog");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Method, "exe");
  ASSERT_NE(r->Cmd, nullptr);
  ASSERT_EQ(procs->Started().size(), 1u);
  // The working folder is the executable's own, here the bin subfolder, and not the installation's
  // RootPath C:\GOG\Foo.
  EXPECT_EQ(procs->Started()[0].second, "C:\\GOG\\Foo\\bin");
  EXPECT_TRUE(uris->Opened().empty());
}

// Each row leaves RoadOf without a road: no executable on disk, and an address that is empty or
// has no handler. The rows then differ in which of the three closing messages of Launch they
// reach.
TEST_F(LauncherTest, ErrorTexts) {
  struct Case {
    const char* what;
    std::string exe;
    std::string uri;
    bool registered;
    std::string want;
  };
  const Case cases[] = {
      {"sentinel exe, unregistered scheme", "C:\\G\\_no_exe_", "foo-launcher://run/1", false,
       "нечем запустить: exe нет, а протокол \"foo-launcher\" не зарегистрирован (лаунчер не "
       "установлен?)"},
      {"no exe and no uri", "", "", false, "нечем запустить: у установки нет exe-файла"},
      {"missing exe, no uri", "C:\\G\\gone.exe", "", false,
       "файл игры не найден: C:\\G\\gone.exe — игру удалили или переместили, пересканируйте "
       "библиотеку"},
  };
  for (const auto& c : cases) {
    // On the first pass there is no inst_x yet, so deleting an unknown ID has to succeed. Deleting
    // between rows leaves a single installation, which the launch without an ID must then pick.
    ASSERT_TRUE(store->DeleteInstallation("inst_x"));
    add("inst_x", "standalone", "C:\\G", c.exe, c.uri);
    auto r = launcher().Launch("game_1", "");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.want) << c.what;
  }
  // Removing the last row's installation leaves the game itself in the store, so the launch fails
  // on the empty list and not on the game.
  ASSERT_TRUE(store->DeleteInstallation("inst_x"));
  auto none = launcher().Launch("game_1", "");
  EXPECT_EQ(none.error().message(), "у игры нет ни одной установки");
}

// The executable is never created on the fake machine, so the check for it fails and the choice
// moves on to the address. This is the one way a non-Steam game gets the "uri" method.
TEST_F(LauncherTest, MissingExeWithRegisteredURIOpensURI) {
  uris->Register("com.epicgames.launcher");
  add("inst_e", "epic", "C:\\Epic\\Foo", "C:\\Epic\\Foo\\gone.exe",
      "com.epicgames.launcher://apps/foo?action=launch");
  auto r = launcher().Launch("game_1", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Method, "uri");
}

TEST_F(LauncherTest, ElevationRequiredThenDeclined) {
  // The file has to exist, or the launch would stop with the missing file message before any
  // process start is tried.
  machine.File("C:\\G\\admin.exe", "MZ");
  add("inst_a", "standalone", "C:\\G", "C:\\G\\admin.exe", "");
  // Both failures are queued before the launch, because one call to Launch makes the normal
  // attempt and the elevated one.
  procs->FailNextStart(platform::kErrorElevationRequired, "elevation required");
  procs->FailNextElevated(platform::kErrorCancelled, "cancelled");
  auto r = launcher().Launch("game_1", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "игре нужны права администратора, а запрос прав был отклонён");

  // Only the normal start fails this time. The elevated attempt succeeds, which also shows that
  // the failure queued for it earlier was used up. No process handle comes back on this road.
  procs->FailNextStart(platform::kErrorElevationRequired, "elevation required");
  auto ok = launcher().Launch("game_1", "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Method, "runas");
  EXPECT_EQ(ok->Cmd, nullptr);

  // A code other than the elevation one must not lead to an elevated attempt; the error is wrapped
  // with the file name alone, without its folder.
  procs->FailNextStart(2, "no such file");
  auto bad = launcher().Launch("game_1", "");
  EXPECT_EQ(bad.error().message(), "не удалось запустить admin.exe: no such file");
}

// A Windows Steam in the prefix and the native client, a game in each and
// one in both: each game goes to the client that has it, whatever the other
// client's handler; the game in both goes to the installation picked, or
// with none picked to the native client.
class TwoClientsTest : public LauncherTest {
 protected:
  void SetUp() override {
    // The base comes first, as it opens the store and creates game_1, which the installations
    // below refer to.
    LauncherTest::SetUp();
    machine.Drive('d');
    testing::SteamClient(machine, win, {win});
    machine.File(win + "\\steam.exe", "MZ");
    testing::NativeSteamClient(machine, native, {native, lib});
    testing::SteamGame(machine, win, "1184050", "Gears Tactics", "Gears Tactics",
                       {{"GearsTactics.exe", 1}});
    testing::SteamGame(machine, lib, "1145360", "Hades", "Hades", {{"Hades.exe", 1}});
    testing::ProtonPrefix(machine, lib, "1145360");
    // The same app ID is placed in both libraries, so neither the ID nor the address can tell the
    // two copies apart; only their folders can.
    testing::SteamGame(machine, win, "620", "Portal 2", "Portal 2", {{"portal2.exe", 1}});
    testing::SteamGame(machine, lib, "620", "Portal 2", "Portal 2", {{"portal2.exe", 1}});
    testing::ProtonPrefix(machine, lib, "620");
    // With the scheme registered for all games, the annotated client is what separates the roads.
    uris->Register("steam");  // both clients register it
    for (const char* id : {"game_2", "game_3"}) {
      domain::Game g;
      g.ID = id;
      g.Name = id;
      g.Slug = id;
      ASSERT_TRUE(store->UpsertGame(g));
    }
    steam("inst_gears", "game_1", win, "Gears Tactics", "1184050");
    steam("inst_hades", "game_2", lib, "Hades", "1145360");
    steam("inst_portal_win", "game_3", win, "Portal 2", "620");
    steam("inst_portal_native", "game_3", lib, "Portal 2", "620");
  }
  // The paths must agree with the folders and file names given to SteamGame in SetUp. For example,
  // library D:\SteamLibrary and dir Hades give D:\SteamLibrary\steamapps\common\Hades\Hades.exe. A
  // new game needs its own branch in the choice below, since any other dir gets GearsTactics.exe.
  void steam(std::string id, std::string game, const std::string& library, const std::string& dir,
             const std::string& appid) {
    domain::Installation in;
    in.ID = std::move(id);
    in.GameID = std::move(game);
    in.Source = "steam";
    in.SourceAppID = appid;
    in.RootPath = library + "\\steamapps\\common\\" + dir;
    in.ExePath = in.RootPath + "\\" +
                 (dir == "Hades"      ? "Hades.exe"
                  : dir == "Portal 2" ? "portal2.exe"
                                      : "GearsTactics.exe");
    in.LaunchURI = "steam://rungameid/" + appid;
    ASSERT_TRUE(store->UpsertInstallation(in));
  }
  const std::string win = "C:\\Program Files (x86)\\Steam";
  const std::string native = "C:\\home\\tester\\.local\\share\\Steam";
  const std::string lib = "D:\\SteamLibrary";
};

// For game_3 without an ID both copies have priority 1, and the native one wins on the second half
// of the rank. Naming an ID skips the ranking, so the Windows copy can still be chosen.
TEST_F(TwoClientsTest, EachGameStartsThroughTheClientThatHasIt) {
  struct Case {
    const char* what;
    std::string game, installation;
    std::string wantInstallation;
    bool inPrefix;  // else on the desktop
    std::string uri;
  };
  const Case cases[] = {
      {"a game of the Windows Steam only", "game_1", "", "inst_gears", true,
       "steam://rungameid/1184050"},
      {"a game of the native client only", "game_2", "", "inst_hades", false,
       "steam://rungameid/1145360"},
      {"a game in both, none picked", "game_3", "", "inst_portal_native", false,
       "steam://rungameid/620"},
      {"a game in both, the Windows one picked", "game_3", "inst_portal_win", "inst_portal_win",
       true, "steam://rungameid/620"},
      {"a game in both, the native one picked", "game_3", "inst_portal_native",
       "inst_portal_native", false, "steam://rungameid/620"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uris = std::make_shared<urihandler::FakeHandlers>();
    uris->Register("steam");
    auto r = launcher().Launch(c.game, c.installation);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Method, "uri");
    EXPECT_EQ(r->Installation.ID, c.wantInstallation);
    const std::vector<std::string> want{c.uri};
    // Exactly one of the two lists may hold the address. Checking the other for emptiness catches
    // a launch that reaches both clients or the wrong one.
    EXPECT_EQ(uris->OpenedInPrefix(), c.inPrefix ? want : std::vector<std::string>{});
    EXPECT_EQ(uris->OpenedOnDesktop(), c.inPrefix ? std::vector<std::string>{} : want);
    EXPECT_TRUE(uris->Opened().empty());
    EXPECT_TRUE(procs->Started().empty());
  }
}

// The handlers of the machine over a fake process system and desktop: the
// Windows Steam's game reaches Wine's "start" in the machine's prefix though
// the desktop has a steam handler (the native client's), and the native
// client's game reaches that handler and never Wine.
TEST_F(TwoClientsTest, TheWindowsSteamGameGoesToWineStartInThePrefix) {
  testing::TempDir xdg;
  std::filesystem::create_directories(xdg.path() + "/cfg");
  std::filesystem::create_directories(xdg.path() + "/data/applications");
  // The default application list and the desktop entry together give the desktop a steam handler,
  // so the Windows game has a wrong place to go if the choice fails.
  std::ofstream(xdg.path() + "/cfg/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/steam=steam.desktop\n";
  std::ofstream(xdg.path() + "/data/applications/steam.desktop")
      << "[Desktop Entry]\nType=Application\nName=Steam\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/steam;\n";
  // Set before the handlers are created, so that they find these folders and not those of the user
  // running the tests.
  setenv("XDG_CONFIG_HOME", (xdg.path() + "/cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (xdg.path() + "/data").c_str(), 1);
  // A "URL Protocol" value under the class key is how Windows marks a URL scheme, so this
  // registers steam on the prefix's side.
  machine.RegString(platform::Hive::ClassesRoot, "steam", "URL Protocol", "");
  auto desktop = std::make_shared<desktop::FakeLauncher>();
  Service svc(*store, {.procs = procs,
                       .uris = urihandler::NewHandlers(procs, desktop),
                       .machine = platform::Current});

  auto gears = svc.Launch("game_1", "");
  ASSERT_TRUE(gears) << gears.error().message();
  EXPECT_EQ(gears->Method, "uri");
  ASSERT_EQ(procs->StartedInPrefix().size(), 1u);
  EXPECT_EQ(procs->StartedInPrefix()[0].args,
            (std::vector<std::string>{"start", "steam://rungameid/1184050"}));
  EXPECT_TRUE(desktop->Calls().empty());
  // Wine's "start" is reaped by the handlers; end it so that nothing waits.
  procs->EndStarted(5000, 0, std::chrono::system_clock::now());

  auto hades = svc.Launch("game_2", "");
  ASSERT_TRUE(hades) << hades.error().message();
  EXPECT_EQ(desktop->Calls(), std::vector<std::string>{"uri steam://rungameid/1145360"});
  // The count is still the one from the first game, so the native game started nothing in the
  // prefix.
  EXPECT_EQ(procs->StartedInPrefix().size(), 1u);

  // Wine cannot be started: the launch fails, it is not reported as started.
  procs->FailNextStart(2, "Windows programs need Wine, which is not installed");
  // The Windows copy is named on purpose: without an ID the native copy would be picked and Wine
  // never asked. The message arrives unchanged, because Launch passes handler errors on without
  // wrapping them.
  auto noWine = svc.Launch("game_3", "inst_portal_win");
  ASSERT_FALSE(noWine);
  EXPECT_EQ(noWine.error().message(), "Windows programs need Wine, which is not installed");
  // The environment belongs to the whole process, so later tests would otherwise look in this
  // test's temporary folders.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace velmorant::launcher

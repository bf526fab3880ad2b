#include "internal/launcher/launcher.h"

#include <gtest/gtest.h>

#include "internal/platform/process/process_fake.h"
#include "internal/platform/urihandler/urihandler_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/test_machine.h"

namespace velmorant::launcher {
namespace {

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
  Service launcher() const { return Service(*store, {.procs = procs, .uris = uris}); }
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
  for (bool prefixSteam : {false, true}) {
    SCOPED_TRACE(prefixSteam ? "the prefix knows steam://" : "no handler known");
    uris = std::make_shared<urihandler::FakeHandlers>();
    if (prefixSteam) uris->Register("steam");
    add("inst_native", "steam", game, game + "\\foo.exe", "steam://rungameid/1245620");
    auto r = launcher().Launch("game_1", "inst_native");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Method, "uri");
    EXPECT_EQ(uris->OpenedOnDesktop(), std::vector<std::string>{"steam://rungameid/1245620"});
    EXPECT_TRUE(uris->Opened().empty());
    EXPECT_TRUE(procs->Started().empty());
  }
  add("inst_win", "steam", "C:\\Steam\\Foo", "C:\\Steam\\Foo\\foo.exe", "steam://rungameid/1");
  auto r = launcher().Launch("game_1", "inst_win");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(uris->Opened(), std::vector<std::string>{"steam://rungameid/1"});
}

TEST_F(LauncherTest, GOGExeStartsInItsFolder) {
  machine.File("C:\\GOG\\Foo\\bin\\foo.exe", "MZ");
  uris->Register("goggalaxy");
  add("inst_gog", "gog", "C:\\GOG\\Foo", "C:\\GOG\\Foo\\bin\\foo.exe", "goggalaxy://x");
  auto r = launcher().Launch("game_1", "inst_gog");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Method, "exe");
  ASSERT_NE(r->Cmd, nullptr);
  ASSERT_EQ(procs->Started().size(), 1u);
  EXPECT_EQ(procs->Started()[0].second, "C:\\GOG\\Foo\\bin");
  EXPECT_TRUE(uris->Opened().empty());
}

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
    ASSERT_TRUE(store->DeleteInstallation("inst_x"));
    add("inst_x", "standalone", "C:\\G", c.exe, c.uri);
    auto r = launcher().Launch("game_1", "");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.want) << c.what;
  }
  ASSERT_TRUE(store->DeleteInstallation("inst_x"));
  auto none = launcher().Launch("game_1", "");
  EXPECT_EQ(none.error().message(), "у игры нет ни одной установки");
}

TEST_F(LauncherTest, MissingExeWithRegisteredURIOpensURI) {
  uris->Register("com.epicgames.launcher");
  add("inst_e", "epic", "C:\\Epic\\Foo", "C:\\Epic\\Foo\\gone.exe",
      "com.epicgames.launcher://apps/foo?action=launch");
  auto r = launcher().Launch("game_1", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Method, "uri");
}

TEST_F(LauncherTest, ElevationRequiredThenDeclined) {
  machine.File("C:\\G\\admin.exe", "MZ");
  add("inst_a", "standalone", "C:\\G", "C:\\G\\admin.exe", "");
  procs->FailNextStart(platform::kErrorElevationRequired, "elevation required");
  procs->FailNextElevated(platform::kErrorCancelled, "cancelled");
  auto r = launcher().Launch("game_1", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "игре нужны права администратора, а запрос прав был отклонён");

  procs->FailNextStart(platform::kErrorElevationRequired, "elevation required");
  auto ok = launcher().Launch("game_1", "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Method, "runas");
  EXPECT_EQ(ok->Cmd, nullptr);

  procs->FailNextStart(2, "no such file");
  auto bad = launcher().Launch("game_1", "");
  EXPECT_EQ(bad.error().message(), "не удалось запустить admin.exe: no such file");
}

}  // namespace
}  // namespace velmorant::launcher

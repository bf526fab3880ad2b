// Running games from the application object: launch preconditions, the run
// state, stream launches handed over by a second start, and session history.
#include "app/app_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_fixture.h"
#include "app/entry.h"
#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Runs the application over fake processes and windows, so a test scripts what the monitor sees
// and reads back what was started, restored or raised.
class AppRunTest : public AppFixture {
 protected:
  AppRunTest() {
    // The options are filled in before Remake, which builds the application again with the fakes
    // in place.
    options.processes = procs;
    options.windows = wins;
    Remake();
    // Only Foo gets a program file. Bar needs none: its launches through the page are refused
    // before the launcher is reached, and a stream launch uses just the stored installation.
    m.File("C:\\Games\\Foo\\foo.exe", "MZ");
  }
  ~AppRunTest() override {
    app->Shutdown();  // before the fakes go
  }
  // Two games with an installation and one without cover the allowed, the competing and the
  // impossible launch.
  void start() {
    Start();
    addGame("game_foo", "Foo", true);
    addGame("game_bar", "Bar", true);
    addGame("game_none", "None", false);
  }
  void addGame(std::string id, std::string name, bool withInstall) {
    auto& db = *app->services()->db;
    domain::Game g;
    g.ID = id;
    g.Name = name;
    g.Slug = id;
    ASSERT_TRUE(db.UpsertGame(g));
    if (!withInstall) return;
    domain::Installation in;
    // The id is derived from the game's, so game_bar has "inst_game_bar", which the stream test
    // expects back in the run state.
    in.ID = "inst_" + id;
    in.GameID = id;
    in.Source = "standalone";
    in.RootPath = "C:\\Games\\" + name;
    // For Foo this gives C:\Games\Foo\Foo.exe, while the file was made as foo.exe; Windows paths
    // ignore case.
    in.ExePath = "C:\\Games\\" + name + "\\" + name + ".exe";
    ASSERT_TRUE(db.UpsertInstallation(in));
  }

  // Shared with the options, so the test can go on scripting the same objects the application
  // uses.
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<platform::FakeWindows> wins = std::make_shared<platform::FakeWindows>();
};

// start() is left out on purpose: the services do not exist yet, and each entry point has to cope
// with that.
TEST_F(AppRunTest, WithoutDatabaseRunStateIsIdleAndOperationsRefuse) {
  auto st = Call("GetRunState", json::array());
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["phase"], "idle");
  EXPECT_EQ(ErrOf("LaunchGame", {"game_foo", ""}), "база не открыта");
  EXPECT_EQ(ErrOf("KillRunningGame", json::array()), "база не открыта");
  streamLaunched(app->services(), "game_foo");  // nothing to do, nothing fails
}

TEST_F(AppRunTest, LaunchStartsWatchingAndRefusesASecondLaunch) {
  start();
  auto r = Call("LaunchGame", {"game_foo", ""});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(app->facilities().runs->game.running());
  EXPECT_TRUE(app->facilities().runs->game.inFront());
  ASSERT_FALSE(ctx->Events().empty());
  EXPECT_EQ(ctx->Events().back().name, "gamerun:changed");
  EXPECT_EQ(ctx->Events().back().payload["phase"], "launching");
  EXPECT_EQ(ctx->Events().back().payload["method"], "exe");
  // One start is the baseline. The same count after the two refusals below shows that they came
  // before the launcher did anything.
  ASSERT_EQ(procs->Started().size(), 1u);

  EXPECT_EQ(ErrOf("LaunchGame", {"game_foo", ""}), "Foo уже запущена");
  EXPECT_EQ(ErrOf("LaunchGame", {"game_bar", ""}),
            "уже запущена другая игра: Foo — закройте её или вернитесь в неё");
  EXPECT_EQ(procs->Started().size(), 1u);
  EXPECT_EQ((*Call("GetRunState", json::array()))["gameId"], "game_foo");
  // The fake window list is still empty, so neither the game's window nor the store client's can
  // be found.
  EXPECT_EQ(ErrOf("FocusRunningGame", json::array()),
            "у игры пока нет окна — она ещё загружается или работает в фоне");
  EXPECT_EQ(ErrOf("FocusLauncherClient", json::array()),
            "окно лаунчера не найдено — возможно, он свёрнут в трей");
}

// Two launches at once: the second one does not get past the check while the
// first is still starting its game.
TEST_F(AppRunTest, ASecondLaunchDuringTheFirstWaitsAndIsRefused) {
  start();
  std::future<std::string> second;
  std::atomic<bool> first{true};
  // The hook runs inside the first launch, while that call still holds the launch slot.
  procs->OnStart([&](const std::string&) {
    // Only the first start spawns the rival. Were the second launch to get through, its own start
    // would return here and not spawn a third.
    if (!first.exchange(false)) return;
    second = std::async(std::launch::async, [&] { return ErrOf("LaunchGame", {"game_bar", ""}); });
    // Time for a racing launch to get through; one that waits is right.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  });
  // The rival's result is collected only after this call returns; waiting for it inside the hook
  // would deadlock, as it needs the slot this launch holds.
  ASSERT_TRUE(Call("LaunchGame", {"game_foo", ""}));
  EXPECT_EQ(second.get(), "уже запущена другая игра: Foo — закройте её или вернитесь в неё");
  EXPECT_EQ(procs->Started().size(), 1u);
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  procs->OnStart(nullptr);
}

TEST_F(AppRunTest, LaunchFailureIsLoggedAndReturnedUnchanged) {
  start();
  logging::Capture log;
  EXPECT_EQ(ErrOf("LaunchGame", {"game_none", ""}), "у игры нет ни одной установки");
  EXPECT_TRUE(log.Has("launch failed"));
  // The launcher failed before Begin, so no state was reported and the running flag was never
  // raised.
  EXPECT_FALSE(app->facilities().runs->game.running());
}

TEST_F(AppRunTest, StreamLaunchFromSecondInstance) {
  start();
  logging::Capture log;
  handleSecondInstance(app->face(), app->facilities(), app->services(),
                       {{"--stream-launch", "game_missing"}, ""});
  EXPECT_TRUE(log.Has("stream launch: unknown game"));
  handleSecondInstance(app->face(), app->facilities(), app->services(),
                       {{"--stream-launch", "game_none"}, ""});
  // The unknown-game message above begins with the same words, yet does not count here. A game
  // with no installation is dropped without a log line.
  EXPECT_FALSE(log.Has("stream launch"));
  EXPECT_EQ(app->services()->run->State().Phase, "idle");

  // The id is the element right after the flag; the trailing "--backup" plays no part in choosing
  // it.
  handleSecondInstance(app->face(), app->facilities(), app->services(),
                       {{"--stream-launch", "game_bar", "--backup"}, ""});
  EXPECT_TRUE(log.Has("stream launch"));
  gamerun::State st = app->services()->run->State();
  EXPECT_EQ(st.Phase, "launching");
  EXPECT_EQ(st.Method, "stream");
  EXPECT_EQ(st.InstallationID, "inst_game_bar");
  EXPECT_TRUE(app->facilities().runs->game.inFront());

  // Called directly this time, with Bar still launching: the attempt is logged and Bar stays the
  // watched game.
  streamLaunched(app->services(), "game_foo");
  EXPECT_TRUE(log.Has("stream launch: a game is already active"));
  EXPECT_EQ(app->services()->run->State().GameID, "game_bar");
  // Adoption is refused while a game is active.
  adoptRunningGame(app->services(), "game_foo");
  EXPECT_EQ(app->services()->run->State().GameID, "game_bar");
}

TEST_F(AppRunTest, FocusBringsTheGameWindowForwardAndKillWhileIdleSucceeds) {
  start();
  EXPECT_TRUE(Call("KillRunningGame", json::array()));  // idle: nothing to close
  ASSERT_TRUE(Call("LaunchGame", {"game_foo", ""}));
  // The process lies in Foo's install folder, and its pid 900 is the one the window below carries;
  // that is how window 77 is tied to the game.
  procs->SetProcs({platform::ProcEntry{900, 1, "Foo.exe", "C:\\Games\\Foo\\Foo.exe"}});
  platform::WindowInfo w;
  w.hwnd = 77;
  w.pid = 900;
  w.minimized = true;
  w.rect = {0, 0, 800, 600};
  w.title = "Foo";
  wins->SetWindows({w});
  // The launch had already set this flag; clearing it lets the later check show that focusing sets
  // it again.
  app->facilities().runs->game.setInFront(false);
  ASSERT_TRUE(Call("FocusRunningGame", json::array()));
  EXPECT_EQ(wins->Restored(), std::vector<platform::WindowHandle>{77});
  EXPECT_EQ(wins->Foregrounded(), std::vector<platform::WindowHandle>{77});
  EXPECT_EQ(app->facilities().runs->game.window(), 77u);
  EXPECT_TRUE(app->facilities().runs->game.inFront());
  EXPECT_TRUE(ctx->Calls().empty());  // the desktop face keeps its window
  EXPECT_EQ(app->services()->hotkey, nullptr);
}

// The same program as the session's shell: the option, not the environment,
// decides it.
class AppRunShellTest : public AppRunTest {
 protected:
  // The base constructor has already built an application with the default options, so it is made
  // again once shell mode is on.
  AppRunShellTest() {
    // The shell's toggle hotkey must not grab keys of a display the tests
    // happen to run under.
    if (const char* d = std::getenv("DISPLAY")) display = d;
    unsetenv("DISPLAY");
    options.shellMode = true;
    Remake();
  }
  // The application goes down first, so the display variable comes back only when nothing here can
  // use it. A variable that was unset stays unset.
  ~AppRunShellTest() override {
    app->Shutdown();
    if (display) setenv("DISPLAY", display->c_str(), 1);
  }

  // A copy, because the pointer from getenv may not survive unsetenv; empty when there was no
  // display to put back.
  std::optional<std::string> display;
};

TEST_F(AppRunShellTest, FocusSendsTheProgramWindowDownFirst) {
  // The variable says the opposite of the option, so a hotkey and a minimised window can only come
  // from the option.
  setenv("VT_SHELL_MODE", "0", 1);  // read by the entry only
  start();
  unsetenv("VT_SHELL_MODE");
  EXPECT_NE(app->services()->hotkey, nullptr);
  ASSERT_TRUE(Call("LaunchGame", {"game_foo", ""}));
  procs->SetProcs({platform::ProcEntry{900, 1, "Foo.exe", "C:\\Games\\Foo\\Foo.exe"}});
  platform::WindowInfo w;
  w.hwnd = 77;
  w.pid = 900;
  w.rect = {0, 0, 800, 600};
  w.title = "Foo";
  wins->SetWindows({w});
  ASSERT_TRUE(Call("FocusRunningGame", json::array()));
  EXPECT_EQ(ctx->Calls(), std::vector<std::string>{"minimise"});
  EXPECT_EQ(wins->Foregrounded(), std::vector<platform::WindowHandle>{77});
}

// Shell mode is on only for the exact value "1".
TEST(ShellModeTest, OnlyTheValueOne) {
  // Near misses such as " 1", "1 " and "11" show that the value is neither trimmed nor read as a
  // number or a prefix.
  const std::pair<const char*, bool> cases[] = {{"1", true},     {"0", false},  {"", false},
                                                {"true", false}, {" 1", false}, {"11", false},
                                                {"1 ", false}};
  for (const auto& [value, want] : cases) {
    setenv("VT_SHELL_MODE", value, 1);
    EXPECT_EQ(shellModeFromEnv(), want) << '"' << value << '"';
  }
  // An unset variable counts as off, just like an empty one.
  unsetenv("VT_SHELL_MODE");
  EXPECT_FALSE(shellModeFromEnv());
}

TEST_F(AppRunTest, AdoptionWatchesAGameFoundRunningWithoutEmitting) {
  start();
  // Counted before the adoptions, so that the comparison at the end covers all three calls.
  size_t before = ctx->Events().size();
  adoptRunningGame(app->services(), "game_missing");
  adoptRunningGame(app->services(), "game_none");  // no installation
  EXPECT_EQ(app->services()->run->State().Phase, "idle");
  adoptRunningGame(app->services(), "game_foo");
  gamerun::State st = app->services()->run->State();
  EXPECT_EQ(st.Phase, "launching");
  EXPECT_EQ(st.Method, "external");
  EXPECT_EQ(st.GameName, "Foo");
  // Adoption does not know which installation was started, so the id stays empty although the
  // source is filled in.
  EXPECT_EQ(st.InstallationID, "");
  EXPECT_EQ(st.Source, "standalone");
  EXPECT_EQ(ctx->Events().size(), before);
  // The flag follows reported states only, and no state has been reported for the adopted game
  // yet.
  EXPECT_FALSE(app->facilities().runs->game.running());
}

// Feeds states to the callback by hand, without a monitor, to pin down when each flag changes and
// when it is left alone.
TEST_F(AppRunTest, RunEmitKeepsTheGameFlagsInStep) {
  auto emit = runEmit(app->face(), app->facilities().runs);
  gamerun::State st;
  st.Phase = "running";
  st.Method = "external";
  emit(st);  // an adopted game shows up: it is the one in front
  EXPECT_TRUE(app->facilities().runs->game.running());
  EXPECT_TRUE(app->facilities().runs->game.inFront());
  app->facilities().runs->game.setInFront(false);
  emit(st);  // already running: the flag is left as it is
  EXPECT_FALSE(app->facilities().runs->game.inFront());
  // A failed state is not active, so both flags drop; the window handle 5 is not touched by the
  // callback.
  st.Phase = "failed";
  app->facilities().runs->game.setInFront(true);
  app->facilities().runs->game.setWindow(5);
  emit(st);
  EXPECT_FALSE(app->facilities().runs->game.running());
  EXPECT_FALSE(app->facilities().runs->game.inFront());
  EXPECT_EQ(app->facilities().runs->game.window(), 5u);
  // An "exe" launch raises only the running flag here; putting the game in front is the job of the
  // launch operation.
  st.Phase = "launching";
  st.Method = "exe";
  emit(st);
  EXPECT_TRUE(app->facilities().runs->game.running());
  EXPECT_FALSE(app->facilities().runs->game.inFront());
}

TEST_F(AppRunTest, StreamLaunchGameIDRules) {
  EXPECT_EQ(streamLaunchGameID({"--stream-launch"}), "");
  // An empty element still counts as the flag's value, so the result is the same as for no flag at
  // all.
  EXPECT_EQ(streamLaunchGameID({"--stream-launch", ""}), "");
  EXPECT_EQ(streamLaunchGameID({"x", "--stream-launch", "game_1", "--backup"}), "game_1");
}

TEST_F(AppRunTest, PlaySessionsLimitZeroMeansFifty) {
  start();
  auto& db = *app->services()->db;
  // 55 rows exceed the default page of 50. Start times run from 1000 to 1054, so newest first the
  // page begins with ps_54 and ends with ps_5.
  for (int i = 0; i < 55; ++i) {
    domain::PlaySession s;
    s.ID = "ps_" + std::to_string(i);
    s.GameID = "game_foo";
    s.StartedAt = 1000 + i;
    s.Source = "exe";
    ASSERT_TRUE(db.InsertSession(s));
  }
  auto all = Call("ListPlaySessions", {"game_foo", 0});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 50u);
  EXPECT_EQ((*all)[0]["id"], "ps_54");  // newest first
  EXPECT_EQ(Call("ListPlaySessions", {"game_foo", 3})->size(), 3u);
  // A game without sessions gives an empty array, not null, so the page can iterate over the
  // answer as it is.
  EXPECT_EQ(*Call("ListPlaySessions", {"game_bar", 5}), json::array());
}

}  // namespace
}  // namespace velmorant::app

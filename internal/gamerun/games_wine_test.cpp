// Windows games under a real Wine: small programs built by MinGW run in a
// wineboot'd prefix through the program's own launch path (the launcher and
// the process layer), watched by the run monitor over this machine's process
// list and the windows of a private Xvfb. Time that the monitor and the
// play-time tracker measure runs on a fake clock; what Wine does is waited
// for as it happens.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/domain/domain.h"
#include "internal/gamerun/monitor.h"
#include "internal/gamerun/monitor_test_support.h"
#include "internal/launcher/launcher.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/urihandler/urihandler.h"
#include "internal/platform/windows/windows.h"
#include "internal/playtime/playtime.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/wine_prefix.h"
#include "internal/watcher/watcher.h"
#include "internal/winutil/winutil.h"

extern char** environ;

namespace velmorant::gamerun {
namespace {

using namespace std::chrono_literals;

testing::WinePrefix* const wine =
    static_cast<testing::WinePrefix*>(::testing::AddGlobalTestEnvironment(new testing::WinePrefix));

// Waits until `pred` holds for what Wine does in its own time; the guard
// only stops a hang, far above the few seconds Wine takes.
template <class P>
bool eventually(P pred) {
  for (auto until = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::yield();
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class GamesWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wine->Ready()) GTEST_SKIP() << wine->Why();
    auto st = sqlite::Store::Open(tmp.Sub("velmorant.db"), clock);
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
    auto w = platform::OpenX11Windows(std::getenv("DISPLAY"), nullptr);
    ASSERT_TRUE(w) << w.error().message();
    windows = *w;
    mon = std::make_unique<Monitor>([this](const State& s) { states.Add(s); }, &clock,
                                    Host{.procs = procs, .windows = windows});
  }
  void TearDown() override {
    if (mon) mon->Join();
  }

  // A library game "name" whose executable is the built `program`, installed
  // as C:\Games\<name>\<name>.exe.
  domain::Installation addGame(const std::string& name, const std::string& program) {
    const std::string exe = "C:\\Games\\" + name + "\\" + name + ".exe";
    wine->Install(program, exe);
    domain::Game g{.ID = "game_" + name, .Name = name, .Slug = name};
    EXPECT_TRUE(db->UpsertGame(g));
    domain::Installation in;
    in.ID = "inst_" + name;
    in.GameID = g.ID;
    in.Source = "standalone";
    in.RootPath = "C:\\Games\\" + name;
    in.ExePath = exe;
    EXPECT_TRUE(db->UpsertInstallation(in));
    return in;
  }
  // Launches the game as the program does and has the monitor watch it.
  std::shared_ptr<platform::StartedProcess> launch(const domain::Installation& in) {
    launcher::Service l(
        *db, {.procs = procs, .uris = urihandler::System(), .machine = platform::Current});
    auto r = l.Launch(in.GameID, "");
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return nullptr;
    EXPECT_EQ(r->Method, "exe");
    Target t = TargetOf(in.GameID, in.GameID.substr(5), {in}, in.ID, r->Method);
    t.Cmd = r->Cmd;
    mon->Begin(std::move(t));
    return r->Cmd;
  }
  // The game's processes in this machine's process list now.
  // The game's one play session: begun at `startedAt`, lasting until now and
  // at least `atLeast` seconds.
  void expectOneSessionSince(const domain::Installation& in, int64_t startedAt, int64_t atLeast) {
    auto sessions = db->ListSessions(in.GameID, 0);
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].StartedAt, startedAt);
    EXPECT_EQ((*sessions)[0].DurationSeconds, clock.NowUnix() - startedAt);
    EXPECT_GE((*sessions)[0].DurationSeconds, atLeast);
  }
  std::vector<platform::ProcEntry> gameProcs(const domain::Installation& in) {
    auto snap = procs->Snapshot();
    return snap ? newMatcher({in}).find(*snap) : std::vector<platform::ProcEntry>{};
  }
  template <class P>
  std::optional<State> roundsUntil(std::chrono::seconds step, int limit, P pred) {
    return states.RoundsUntil(clock, step, limit, pred);
  }
  // Kill while the fake clock moves on in quarter seconds: at once when the
  // game's processes are gone, else after a real second, so that a wait for
  // them to end is not cut short before Wine could end them.
  Status kill(const domain::Installation& in) {
    auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
    auto last = std::chrono::steady_clock::now();
    while (fut.wait_for(10ms) != std::future_status::ready) {
      const auto now = std::chrono::steady_clock::now();
      if (clock.Sleepers() > 0 && (gameProcs(in).empty() || now - last > 1s)) {
        clock.Advance(250ms);
        last = now;
      }
    }
    return fut.get();
  }

  // The process layer stamps exits with the system time: the fake clock
  // starts there.
  FakeClock clock{std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()};
  testing::TempDir tmp;
  std::unique_ptr<sqlite::Store> db;
  std::shared_ptr<platform::ProcessSystem> procs = platform::Processes();
  std::shared_ptr<platform::WindowSystem> windows;
  std::unique_ptr<Monitor> mon;
  EmittedStates states;
};

auto phaseIs(const char* p) {
  return [p](const State& s) { return s.Phase == p; };
}
auto ended = [](const State& s) { return s.Phase == PhaseFailed || s.Phase == PhaseExited; };

TEST_F(GamesWineTest, WindowedGameRunsIsTimedAndCloses) {
  domain::Installation in = addGame("Windowed", "window.exe");
  auto cmd = launch(in);
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(eventually([&] {
    std::set<uint32_t> pids;
    for (const auto& p : gameProcs(in)) pids.insert(p.pid);
    return winutil::FindProcessWindow(*windows, pids).HWND != 0;
  })) << "the game's window never showed";
  auto run = roundsUntil(1s, 5, [](const State& s) { return s.HasWindow; });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Phase, PhaseRunning);
  EXPECT_EQ(run->ExeName, "windowed.exe");
  EXPECT_EQ(run->WindowTitle, "Wingame Window");
  EXPECT_EQ(run->ProcessCount, 1);

  // The play-time tracker sees the same process by its Windows name.
  playtime::Service tracker(db.get(), nullptr, playtime::ProcessLayerNames(procs), &clock);
  tracker.poll();
  const int64_t startedAt = clock.NowUnix();
  clock.Advance(30s);
  tracker.poll();

  ASSERT_TRUE(kill(in));
  State killed = states.WaitFor([](const State& s) { return s.Killed; });
  EXPECT_EQ(killed.Phase, PhaseExited);
  EXPECT_TRUE(cmd->Wait().ended);
  EXPECT_TRUE(gameProcs(in).empty());
  tracker.poll();
  expectOneSessionSince(in, startedAt, 30);
  EXPECT_TRUE(mon->Kill());  // idle again: nothing to close
}

TEST_F(GamesWineTest, FailedRunsAreExplainedWithTheirWindowsCodes) {
  struct Case {
    const char* program;
    const char* reason;
    const char* code;
    const char* says;  // what the message tells
  } cases[] = {
      {"exit3.exe", "quick-exit", "3", " с кодом 3, так и не открыв окно."},
      {"fault.exe", "crash", "0xC0000005",
       ": игра упала (нарушение доступа к памяти) (код 0xC0000005)."},
      {"missing.exe", "crash", "0xC0000135", ": не найдена нужная DLL (код 0xC0000135)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string name = std::string("Failing") + c.program;
    name.resize(name.size() - 4);  // no ".exe"
    domain::Installation in = addGame(name, c.program);
    {
      std::lock_guard lock(states.mu);
      states.list.clear();
    }
    auto cmd = launch(in);
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(eventually([&] { return cmd->Exited().ended || cmd->Fault().ended; }));
    // Steps of 2 s wake the watch whichever wait it is in.
    auto end = roundsUntil(2s, 60, ended);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Phase, PhaseFailed);
    EXPECT_EQ(end->Reason, c.reason);
    EXPECT_EQ(end->ExitCode, c.code);
    EXPECT_TRUE(end->Message.ends_with(c.says)) << end->Message;
    uint32_t code = static_cast<uint32_t>(std::stoul(c.code, nullptr, 0));
    if (describeExit(code).crash) {
      EXPECT_EQ(end->Hint, describeExit(code).hint);
    }
  }
}

TEST_F(GamesWineTest, AGameStillRunningAfterTheLaunchTimeOutHoldsOffRestoreAndBackup) {
  domain::Installation in = addGame("Late", "run.exe");
  Target t = TargetOf(in.GameID, "Late", {in}, in.ID, "exe");
  mon->Begin(t);
  ASSERT_TRUE(roundsUntil(1s, 70, phaseIs(PhaseFailed)));
  EXPECT_EQ(mon->State().Reason, "timeout");
  EXPECT_FALSE(mon->Running());

  // The game comes up later, started as the streaming host starts games
  // (Wine given the host path), and the monitor has not polled since.
  const std::string host = *platform::Current()->HostPath(in.ExePath);
  std::vector<std::string> args{"wine", host};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + wine->Dir());
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr}, envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, std::filesystem::path(host).parent_path().c_str());
  ASSERT_EQ(posix_spawnp(&pid, "wine", &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // One look at the process list: whichever moment of Wine's start it
  // catches, the game is named by its own executable.
  auto seen = gameProcs(in);
  ASSERT_TRUE(eventually([&] { return !(seen = gameProcs(in)).empty(); }));
  EXPECT_EQ(seen.front().name, "Late.exe");
  EXPECT_EQ(seen.front().path, "C:\\Games\\Late\\Late.exe");

  std::optional<Monitor::RunningGame> running = mon->Running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->ID, in.GameID);
  EXPECT_EQ(running->Name, "Late");
  EXPECT_EQ(mon->State().Phase, PhaseFailed);

  // The restore guard and the watcher ask through the same answer.
  backup::RunStateFunc runState = [&]() -> std::optional<backup::ActiveGame> {
    auto g = mon->Running();
    if (!g) return std::nullopt;
    return backup::ActiveGame{.ID = g->ID, .Name = g->Name};
  };
  config::Config cfg;
  cfg.BackupRoot = "C:\\Backups";
  backup::Engine engine(
      cfg, *db, [] { return Ok(); }, backup::EngineOptions{.clock = &clock});
  watcher::Service w(cfg, *db, engine, watcher::Options{.clock = &clock, .runState = runState});
  EXPECT_TRUE(w.isAnyInstallRunning(in.GameID));

  std::ofstream(std::filesystem::path(host).parent_path() / "stop") << "x";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(mon->Running());
  EXPECT_FALSE(w.isAnyInstallRunning(in.GameID));
}

// Polling rounds of 2 s on the fake clock with the game left as it is.
auto never = [](const State&) { return false; };

TEST_F(GamesWineTest, AHelperThatCrashesLeavesTheGameRunningUntilItsOwnExit) {
  domain::Installation in = addGame("Phoenix", "parent.exe");
  wine->Install("fault.exe", "C:\\Games\\Phoenix\\bin\\webhelper.exe");
  auto cmd = launch(in);
  ASSERT_TRUE(cmd);
  // The helper's crash comes through the output it shares with the game;
  // Wine's crash dialog holds the helper, so both are listed.
  ASSERT_TRUE(eventually([&] { return cmd->Fault().ended; })) << "the helper never crashed";
  ASSERT_TRUE(eventually([&] { return gameProcs(in).size() >= 2; }));
  ASSERT_TRUE(roundsUntil(2s, 5, phaseIs(PhaseRunning)));
  (void)roundsUntil(2s, 15, never);
  EXPECT_EQ(mon->State().Phase, PhaseRunning);
  for (const State& s : states.All()) EXPECT_NE(s.Phase, PhaseFailed) << s.Message;
  EXPECT_TRUE(mon->Running());

  // The game ends with its own code, which no crash report of its helper
  // overrides.
  std::ofstream(*platform::Current()->HostPath("C:\\Games\\Phoenix\\stop")) << "x";
  EXPECT_EQ(cmd->Wait().code, 7u);
  for (const platform::ProcEntry& p : gameProcs(in)) (void)procs->Terminate(p.pid, 1);
  ASSERT_TRUE(eventually([&] { return gameProcs(in).empty(); }));
  auto end = roundsUntil(2s, 20, ended);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Phase, PhaseExited) << end->Message;
  EXPECT_EQ(end->ExitCode, "7");
}

TEST_F(GamesWineTest, ALauncherStubsClientIsPlayedInOneSessionOfItsLength) {
  domain::Installation in = addGame("Frontier", "stub.exe");
  wine->Install("run.exe", "C:\\Games\\Frontier\\data\\client.exe");
  playtime::Service tracker(db.get(), nullptr, playtime::ProcessLayerNames(procs), &clock);
  tracker.Follow([&]() -> std::optional<std::string> {
    auto g = mon->Playing();
    return g ? std::optional(g->ID) : std::nullopt;
  });
  auto cmd = launch(in);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Wait().code, 0u);  // the stub has started the client and gone
  ASSERT_TRUE(eventually([&] {
    auto ps = gameProcs(in);
    return ps.size() == 1 && ps.front().name == "client.exe";
  }));
  auto run = roundsUntil(2s, 30, [](const State& s) { return s.ExeName == "client.exe"; });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Phase, PhaseRunning);
  tracker.poll();
  const int64_t startedAt = clock.NowUnix();
  (void)roundsUntil(2s, 45, never);  // 90 s of play
  tracker.poll();
  EXPECT_EQ(mon->State().Phase, PhaseRunning);

  std::ofstream(*platform::Current()->HostPath("C:\\Games\\Frontier\\stop")) << "x";
  ASSERT_TRUE(eventually([&] { return gameProcs(in).empty(); }));
  auto end = roundsUntil(2s, 20, ended);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Phase, PhaseExited) << end->Message;
  tracker.poll();
  expectOneSessionSince(in, startedAt, 90);
}

// This program started with a bare locale, as an autostart may be: the game
// in a folder named in Cyrillic still starts and is seen by its name.
TEST_F(GamesWineTest, AGameInACyrillicFolderRunsWhenThisProgramHasTheCLocale) {
  struct savedVar {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"LANG", {}}, {"LC_ALL", {}}, {"LC_CTYPE", {}}};
  for (savedVar& v : saved)
    if (const char* now = std::getenv(v.name)) v.value = now;
  ::setenv("LANG", "C", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  domain::Installation in = addGame("Игра", "run.exe");
  auto cmd = launch(in);
  for (const savedVar& v : saved) {
    if (v.value)
      ::setenv(v.name, v.value->c_str(), 1);
    else
      ::unsetenv(v.name);
  }
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(eventually([&] { return !gameProcs(in).empty() || cmd->Exited().ended; }));
  ASSERT_FALSE(cmd->Exited().ended) << "exit code " << cmd->Exited().code;
  auto run = roundsUntil(2s, 5, phaseIs(PhaseRunning));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->ExeName, "игра.exe");
  std::ofstream(*platform::Current()->HostPath("C:\\Games\\Игра\\stop")) << "x";
  EXPECT_EQ(cmd->Wait().code, 0u);
}

TEST_F(GamesWineTest, SteamUriOpensThroughTheHandlerOfThePrefix) {
  const std::string host = wine->Install("handler.exe", testing::WinePrefix::kSteamHandler);
  const std::string handled = std::filesystem::path(host).parent_path() / "handled.txt";
  auto uris = urihandler::System();
  ASSERT_TRUE(uris->Registered("steam"));
  ASSERT_TRUE(uris->Open("steam://rungameid/42"));
  ASSERT_TRUE(eventually([&] {
    return testing::ReadHostFile(handled).find("steam://rungameid/42") != std::string::npos;
  })) << testing::ReadHostFile(handled);
}

}  // namespace
}  // namespace velmorant::gamerun

/*
 * Plays whole game sessions against the monitor with a fake clock, a fake process list and fake
 * windows, then checks the states it emits and the one it keeps. A test begins or adopts a target,
 * changes the fakes to stand for what the machine would show, and moves the clock round by round
 * until the awaited state arrives. The monitor polls beside the test thread, so emitted states are
 * collected under a lock, and a close that waits on the clock runs in its own task while the test
 * moves time. Many checks rest on exact round arithmetic, so the order of fake changes and clock
 * steps matters.
 */
#include "internal/gamerun/monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "internal/domain/domain.h"
#include "internal/gamerun/monitor_test_support.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/windows/windows_fake.h"

namespace velmorant::gamerun {
namespace {

using namespace std::chrono_literals;
using platform::ProcEntry;

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The monitor shares the fakes with the fixture, so a later SetProcs or SetWindows is what its
    // next poll sees. The clock is passed as a plain pointer and has to outlive the monitor.
    mon = std::make_unique<Monitor>([this](const State& s) { states.Add(s); }, &clock,
                                    Host{.procs = procs, .windows = wins});
  }
  // The monitor goes here and not with the members: `states` is declared after `mon` and so would
  // be destroyed before it, while the emit callback writes to `states`.
  void TearDown() override {
    mon->Join();
    mon.reset();
  }

  // A session of one game with a single installation in C:\Games\Foo. With `cmd` left null the
  // monitor has no started process to ask and can learn of the game from the process list alone,
  // as with a link launch. `source` goes to both the installation and the target.
  Target target(std::string method, std::shared_ptr<platform::StartedProcess> cmd = nullptr,
                std::string source = "standalone") {
    domain::Installation in;
    in.ID = "inst_1";
    in.Source = source;
    in.RootPath = "C:\\Games\\Foo";
    in.ExePath = "C:\\Games\\Foo\\foo.exe";
    Target t;
    t.GameID = "game_foo";
    t.GameName = "Foo";
    t.InstallationID = "inst_1";
    t.Source = source;
    t.Method = std::move(method);
    t.Installations =
        std::make_shared<std::vector<domain::Installation>>(std::vector<domain::Installation>{in});
    t.Cmd = std::move(cmd);
    return t;
  }

  // The started process is shared between the target and the test, which needs its Pid() to script
  // its end. Starting does not put it on the process list; a test that wants it there lists it
  // under that pid.
  std::shared_ptr<platform::StartedProcess> startExe() {
    auto r = procs->Start("C:\\Games\\Foo\\foo.exe", "C:\\Games\\Foo");
    return std::shared_ptr<platform::StartedProcess>(std::move(*r));
  }

  // Waits without moving the clock, so it suits only states that need no further polling round.
  template <class P>
  State waitEmitted(P pred) {
    return states.WaitFor(pred);
  }
  std::vector<State> all() { return states.All(); }
  // Moves the clock by `step` for up to `limit` rounds until an emitted state satisfies `pred`;
  // empty when none did. A limit thus also says how soon a state must come: 1 s and 3 means within
  // three seconds of fake time.
  template <class P>
  std::optional<State> roundsUntil(std::chrono::seconds step, int limit, P pred) {
    return states.RoundsUntil(clock, step, limit, pred);
  }

  FakeClock clock{1'700'000'000};
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<platform::FakeWindows> wins = std::make_shared<platform::FakeWindows>();
  std::unique_ptr<Monitor> mon;
  EmittedStates states;
};

auto phaseIs(const char* p) {
  return [p](const State& s) { return s.Phase == p; };
}

// The process list stays empty, so the started process's own exit is all the evidence there is.
// Code 0 does not fail the launch at once: the session stays open for 15 s in which a game process
// could still appear.
TEST_F(MonitorTest, StartedExeEndingWithZeroIsQuickExitFifteenSecondsLater) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  EXPECT_EQ(waitEmitted(phaseIs(PhaseLaunching)).Method, "exe");
  procs->EndStarted(cmd->Pid(), 0, clock.Now());
  // The clock has not moved since the exit was stamped, so the difference checked below is the
  // delay from exit to failure, exactly 15 rounds of 1 s.
  auto start = clock.Now();
  auto s = roundsUntil(1s, 30, phaseIs(PhaseFailed));
  ASSERT_TRUE(s);
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(15));
  EXPECT_EQ(s->Reason, "quick-exit");
  EXPECT_EQ(s->Message,
            "Процесс foo.exe завершился сразу после запуска с кодом 0, так и не открыв окно.");
  EXPECT_EQ(s->ExitCode, "0");
  EXPECT_EQ(mon->State().Phase, PhaseFailed);  // a failure stays until the next start
}

// A crash code shortens the wait from the 15 s of a clean exit to 8 s, and the reason becomes
// "crash" with a cause and a hint drawn from the code.
TEST_F(MonitorTest, StartedExeCrashCodeFailsEightSecondsLater) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  procs->EndStarted(cmd->Pid(), 0xC0000135, clock.Now());
  auto start = clock.Now();
  auto s = roundsUntil(1s, 30, phaseIs(PhaseFailed));
  ASSERT_TRUE(s);
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(8));
  EXPECT_EQ(s->Reason, "crash");
  EXPECT_EQ(s->Message,
            "Foo закрылась сразу после запуска: не найдена нужная DLL (код 0xC0000135).");
  EXPECT_NE(s->Hint.find("Visual C++"), std::string::npos);
}

TEST_F(MonitorTest, WindowedGameThatClosesIsExitedThenIdle) {
  mon->Begin(target("uri"));
  // Listed with a capital letter but reported as foo.exe: names are compared and shown in lower
  // case.
  procs->SetProcs({ProcEntry{100, 1, "Foo.exe", "C:\\Games\\Foo\\Foo.exe"}});
  wins->SetWindows(
      {platform::WindowInfo{.hwnd = 7, .pid = 100, .rect = {0, 0, 800, 600}, .title = "Foo"}});
  auto run = roundsUntil(1s, 3, phaseIs(PhaseRunning));
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->HasWindow);
  EXPECT_EQ(run->WindowTitle, "Foo");
  EXPECT_EQ(run->ExeName, "foo.exe");
  EXPECT_EQ(run->ProcessCount, 1);
  // Ten minutes of play, then the game closes.
  for (int i = 0; i < 300; ++i) clock.AdvanceRound(2s);
  procs->SetProcs({});
  auto ex = roundsUntil(2s, 5, phaseIs(PhaseExited));
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->Reason, "");
  // The watch goes on from exited to idle by itself. Joining first makes sure that step is done
  // before the state is read; it is stored without being emitted, which is why the count below
  // stays at three.
  mon->Join();
  EXPECT_EQ(mon->State().Phase, PhaseIdle);
  // A steady game emits nothing new: launching, running, exited.
  EXPECT_EQ(all().size(), 3u);
}

// Two runs that differ only in length, both without a window and with exit code 1. The 12 s run is
// a failure, the 26 s run an ordinary exit, so the monitor's limit has to lie between them; the 20
// below only tells the two passes apart.
TEST_F(MonitorTest, RunLengthDecidesQuickExitForWindowlessProcess) {
  for (int seconds : {12, 26}) {
    {
      // The list is shared with the watch's thread, hence the lock. Emptying it keeps the states
      // of the pass before from answering this pass's waits.
      std::lock_guard lock(states.mu);
      states.list.clear();
    }
    mon->Begin(target("exe"));
    procs->SetProcs({ProcEntry{200, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
    // The exit record exists while the process is still listed, and the running phase must come
    // all the same: being on the list outweighs a record.
    procs->SetExit(200, 1, clock.Now());
    ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
    for (int t = 0; t < seconds; t += 2) clock.AdvanceRound(2s);
    procs->SetProcs({});
    auto end = roundsUntil(
        2s, 12, [](const State& s) { return s.Phase == PhaseFailed || s.Phase == PhaseExited; });
    ASSERT_TRUE(end) << seconds;
    if (seconds < 20) {
      EXPECT_EQ(end->Reason, "quick-exit");
      EXPECT_EQ(end->ExitCode, "1");
    } else {
      EXPECT_EQ(end->Phase, PhaseExited);
    }
    mon->Join();
  }
}

// A failure by time-out does not stop the watch. It keeps polling, so a game that a slow launcher
// starts later turns the failed session into a running one and clears the reason.
TEST_F(MonitorTest, URILaunchTimesOutAfter120SecondsAndRecoversWhenGameStarts) {
  mon->Begin(target("uri"));
  auto start = clock.Now();
  auto f = roundsUntil(1s, 130, phaseIs(PhaseFailed));
  ASSERT_TRUE(f);
  EXPECT_GT(clock.Now() - start, std::chrono::seconds(120));
  EXPECT_EQ(f->Reason, "timeout");
  EXPECT_EQ(f->Message, "Игра так и не запустилась за 120 с.");
  EXPECT_EQ(f->Hint,
            "Ссылку запуска принял сторонний лаунчер, но игра не появилась. Откройте лаунчер игры "
            "и проверьте его окно.");
  // Goes well past the time-out, to about 145 s after the launch, before the game shows up.
  for (int i = 0; i < 25; ++i) clock.AdvanceRound(1s);
  procs->SetProcs({ProcEntry{300, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  auto r = roundsUntil(1s, 3, phaseIs(PhaseRunning));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Reason, "");
}

// The limit depends on the method: 60 s for "runas" against 120 s for "uri".
TEST_F(MonitorTest, TimeoutNamesTheStoreClientAndRunasHint) {
  procs->SetProcs({ProcEntry{50, 1, "steam.exe", "C:\\Program Files\\Steam\\steam.exe"}});
  Target t = target("runas", nullptr, "steam");
  mon->Begin(t);
  auto f = roundsUntil(1s, 70, phaseIs(PhaseFailed));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Message, "Игра так и не запустилась за 60 с.");
  EXPECT_EQ(f->ClientName, "Steam");
  EXPECT_TRUE(f->ClientRunning);
  // The hint is put together from parts: it opens with the advice about the store client found
  // running and also holds the one about the rights prompt, so the two are checked separately.
  EXPECT_EQ(f->Hint.rfind("Steam запущен, но игру не стартовал.", 0), 0u);
  EXPECT_NE(f->Hint.find("проверьте, не висит ли запрос прав."), std::string::npos);
}

TEST_F(MonitorTest, AdoptionWithNothingSeenReturnsToIdleAfter15Seconds) {
  mon->Adopt(target("exe"));
  // Adopting overrides the target's own method, here "exe".
  EXPECT_EQ(mon->State().Method, "external");
  EXPECT_TRUE(all().empty());  // the launching state is not emitted
  auto start = clock.Now();
  auto s = roundsUntil(1s, 20, phaseIs(PhaseIdle));
  ASSERT_TRUE(s);
  EXPECT_GT(clock.Now() - start, std::chrono::seconds(15));
  // A second adoption is refused while a watch is alive, accepted after.
  mon->Join();
  mon->Adopt(target("exe"));
  EXPECT_EQ(mon->State().Phase, PhaseLaunching);
}

// Only one session owns the state. The process listed below belongs to the first game, whose watch
// was replaced by the second Begin, so nothing may come of it.
TEST_F(MonitorTest, NewerSessionSupersedesOlderWatch) {
  Target a = target("exe");
  mon->Begin(a);
  Target b = target("exe");
  b.GameID = "game_bar";
  b.GameName = "Bar";
  domain::Installation other;
  other.RootPath = "C:\\Games\\Bar";
  other.ExePath = "C:\\Games\\Bar\\bar.exe";
  b.Installations =
      std::make_shared<std::vector<domain::Installation>>(std::vector<domain::Installation>{other});
  mon->Begin(b);
  procs->SetProcs({ProcEntry{400, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  // Both watches poll; the older one sees its game's process, finds its
  // update stale and ends without publishing anything.
  for (int i = 0; i < 5; ++i) clock.AdvanceRound(1s);
  // The older game's "launching" state is in the list rightly, from before it was replaced; only
  // its "running" state must be missing.
  for (const auto& s : all()) EXPECT_NE(s.GameID == "game_foo" && s.Phase == PhaseRunning, true);
  EXPECT_EQ(mon->State().GameID, "game_bar");
  EXPECT_EQ(mon->State().Phase, PhaseLaunching);
}

// A running game's watch reads its own processes each round and the whole
// list only now and then: a new helper is still found, and a process that
// went has the whole list read at once.
TEST_F(MonitorTest, ARunningGameIsFollowedByItsOwnProcessesWithFewWholeLists) {
  mon->Begin(target("exe"));
  // The second process has nothing to do with the game and must not be counted.
  procs->SetProcs({ProcEntry{500, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"},
                   ProcEntry{77, 1, "bash", "Z:\\usr\\bin\\bash"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  clock.WaitForSleepers(1);
  const int wholeBefore = procs->Snapshots();
  for (int i = 0; i < 20; ++i) clock.AdvanceRound(2s);
  // The two bounds belong together: 20 rounds with at most 4 whole lists leave at least 16 that
  // look up the known pids.
  EXPECT_LE(procs->Snapshots() - wholeBefore, 4);
  EXPECT_GE(procs->PidLookups(), 16);
  EXPECT_EQ(mon->State().Phase, PhaseRunning);

  procs->SetProcs({ProcEntry{500, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"},
                   ProcEntry{501, 500, "helper.exe", "C:\\Games\\Foo\\helper.exe"}});
  // A new helper shows only in a whole list, so it may take several rounds to be counted, here up
  // to 10 s.
  auto both = roundsUntil(2s, 5, [](const State& s) { return s.ProcessCount == 2; });
  ASSERT_TRUE(both);
  // The game's own process goes: the next round reads the whole list and
  // follows the helper that is left.
  procs->SetProcs({ProcEntry{501, 500, "helper.exe", "C:\\Games\\Foo\\helper.exe"}});
  // Lets the round in progress finish, so that its reads do not fall into the count taken below.
  clock.WaitForSleepers(1);
  {
    std::lock_guard lock(states.mu);
    states.list.clear();
  }
  const int whole = procs->Snapshots();
  // One round is all it gets: a followed process that is missing must not wait for the next
  // regular whole list.
  auto one = roundsUntil(2s, 1, [](const State& s) { return s.ProcessCount == 1; });
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ExeName, "helper.exe");
  EXPECT_EQ(procs->Snapshots(), whole + 1);
}

TEST_F(MonitorTest, KillEndsGameProcessesAndEmitsKilled) {
  mon->Begin(target("exe"));
  procs->SetProcs({ProcEntry{500, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  // Called on the test's own thread with the clock standing still, so this close has to finish
  // without any wait on the clock.
  ASSERT_TRUE(mon->Kill());
  EXPECT_EQ(procs->Terminated(), std::vector<uint32_t>{500});
  State k = waitEmitted([](const State& s) { return s.Killed; });
  EXPECT_EQ(k.Phase, PhaseExited);
  // The emitted "killed" state is a bare one, without installation or launch time, unlike a crash
  // record, which keeps them. The stored state is idle right after.
  EXPECT_EQ(k.InstallationID, "");
  EXPECT_EQ(k.LaunchedAt, 0);
  EXPECT_EQ(mon->State().Phase, PhaseIdle);
  EXPECT_TRUE(mon->Kill());  // idle: nothing to do
}

// The started process has ended but the session is still launching, within the 15 s given to a
// clean exit. Kill ends that session instead of failing for want of a process, and nothing is
// terminated.
TEST_F(MonitorTest, KillAfterTheGameHasGoneEndsTheSessionSoAnotherMayStart) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  procs->EndStarted(cmd->Pid(), 0, clock.Now());
  ASSERT_TRUE(mon->Kill());
  EXPECT_TRUE(procs->Terminated().empty());
  EXPECT_EQ(mon->State().Phase, PhaseIdle);
  EXPECT_EQ(all().back().Phase, PhaseIdle);
  EXPECT_TRUE(CanStart(mon->State(), "game_bar"));
}

TEST_F(MonitorTest, KillEndsTheStartedProcessWithTheGame) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  // Nothing listed yet: the process started for the game is all there is.
  // The clock moves only while the close waits (beside the watch), so the
  // launch cannot time out before the close has begun.
  auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
  // The 1 ms is real time that lets the other threads run; only Advance moves the monitor's time.
  while (fut.wait_for(1ms) != std::future_status::ready) {
    if (clock.Sleepers() >= 2) clock.Advance(250ms);
  }
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(procs->Terminated(), std::vector<uint32_t>{cmd->Pid()});
}

// A match by name is enough to call the game running but not to end it by force, so Kill waits
// until it gives up and reports an error.
TEST_F(MonitorTest, KillLeavesNameOnlyMatchesAloneAndReportsFailure) {
  mon->Begin(target("exe"));
  // Path unreadable: matched by name, but it may be another program.
  procs->SetProcs({ProcEntry{600, 1, "foo.exe", ""}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
  while (fut.wait_for(0s) != std::future_status::ready) clock.Advance(250ms);
  Status st = fut.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "не удалось закрыть Foo: процесс не завершается");
  EXPECT_TRUE(procs->Terminated().empty());
}

TEST_F(MonitorTest, KillDeniedReportsRights) {
  mon->Begin(target("exe"));
  procs->SetProcs({ProcEntry{700, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  procs->DenyTerminate(700, platform::kErrorAccessDenied);
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
  while (fut.wait_for(0s) != std::future_status::ready) clock.Advance(250ms);
  Status st = fut.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "не удалось закрыть Foo: нет прав — игра запущена от администратора или защищена "
            "античитом");
  // A refused close leaves the session as it was, since the process is still there to be watched.
  EXPECT_EQ(mon->State().Phase, PhaseRunning);
}

// A fault read from the started process's output may come from any process that shares it. While
// the started process is listed as usual the fault decides nothing; its real exit code does.
TEST_F(MonitorTest, AHelperCrashingLeavesTheGameRunningAndItsOwnExitDecides) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  procs->SetProcs({ProcEntry{cmd->Pid(), 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"},
                   ProcEntry{901, 1, "webhelper.exe", "C:\\Games\\Foo\\bin\\webhelper.exe"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  // The helper's crash report reaches the started process's shared output.
  procs->SetFault(cmd->Pid(), 0xC0000005, clock.Now());
  procs->SetProcs({ProcEntry{cmd->Pid(), 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"},
                   ProcEntry{901, 1, "webhelper.exe", "C:\\Games\\Foo\\bin\\webhelper.exe"}});
  for (int i = 0; i < 15; ++i) clock.AdvanceRound(2s);
  EXPECT_EQ(mon->State().Phase, PhaseRunning);
  // Looks at every emitted state, since a brief failure followed by a recovery would not show in
  // the last one.
  for (const State& s : all()) EXPECT_NE(s.Phase, PhaseFailed);
  // "Закрыть игру" would find it: the session is live.
  EXPECT_TRUE(mon->Running());

  procs->EndStarted(cmd->Pid(), 7, clock.Now());
  procs->SetProcs({});
  auto end = roundsUntil(2s, 20, [](const State& s) { return !s.Active(); });
  ASSERT_TRUE(end);
  // No window was ever seen, but the run lasted over 30 s, so code 7 is reported as an ordinary
  // exit and not as a quick one.
  EXPECT_EQ(end->Phase, PhaseExited);
  EXPECT_EQ(end->ExitCode, "7");
}

// A helper crashed and went (no dialog held it): the started game, alone
// now, plays on, and its clean exit is no crash.
TEST_F(MonitorTest, AHelperThatCrashedAndWentLeavesTheStartedGamePlaying) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  procs->SetProcs({ProcEntry{cmd->Pid(), 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  procs->SetFault(cmd->Pid(), 0xC0000005, clock.Now());
  for (int i = 0; i < 15; ++i) clock.AdvanceRound(2s);
  EXPECT_EQ(mon->State().Phase, PhaseRunning);
  procs->EndStarted(cmd->Pid(), 0, clock.Now());
  procs->SetProcs({});
  auto end = roundsUntil(2s, 20, [](const State& s) { return !s.Active(); });
  ASSERT_TRUE(end);
  // The exit code 0 overrules the fault recorded 30 s earlier.
  EXPECT_EQ(end->Phase, PhaseExited);
  EXPECT_EQ(end->ExitCode, "0");
  EXPECT_EQ(end->Reason, "");
}

TEST_F(MonitorTest, ACrashOfTheGamesLastProcessEndsTheSessionAtOnce) {
  auto cmd = startExe();
  mon->Begin(target("exe", cmd));
  procs->SetProcs({ProcEntry{cmd->Pid(), 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  // Wine's crash dialog (its debugger) keeps it listed.
  procs->SetProcs({ProcEntry{cmd->Pid(), 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"},
                   ProcEntry{950, 1, "winedbg.exe", "C:\\windows\\system32\\winedbg.exe"}});
  // The same fault without winedbg.exe on the list leaves the game running, as the test above
  // shows. With the debugger there it ends the session within two rounds, though foo.exe is still
  // listed.
  procs->SetFault(cmd->Pid(), 0xC0000005, clock.Now());
  auto end = roundsUntil(2s, 2, phaseIs(PhaseFailed));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Reason, "crash");
  EXPECT_EQ(end->ExitCode, "0xC0000005");
  // Closing the game closes what the dialog kept, and the record stays.
  auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
  while (fut.wait_for(1ms) != std::future_status::ready) clock.Advance(250ms);
  EXPECT_TRUE(fut.get());
  // The debugger is outside the game's folder and is not ended.
  EXPECT_EQ(procs->Terminated(), std::vector<uint32_t>{cmd->Pid()});
}

// All cases list the same executable path, so only the owner and the Wine prefix decide. The owner
// must be this user; the prefix must be empty, this machine's own, or a Proton one.
TEST_F(MonitorTest, AnotherUsersOrAnotherPrefixsProcessIsNotTheGameAndNeverEnded) {
  procs->SetOwnUid(1000);
  const std::string ours = platform::Current()->Prefix();
  struct Case {
    const char* what;
    uint32_t uid;
    std::string prefix;
    // Whether the process counts as the game, and so whether Kill may end it.
    bool game;
  } cases[] = {
      {"another user's", 4261, "", false},
      {"another user's in this prefix", 4261, ours, false},
      {"another prefix's", 1000, "/home/other/.wine", false},
      {"this user's native", 1000, "", true},
      {"this user's in this prefix", 1000, ours + "/", true},
      {"this user's in a Proton prefix", 1000, "/home/me/.steam/steam/steamapps/compatdata/620/pfx",
       true},
      {"another user's in a Proton prefix", 4261,
       "/home/me/.steam/steam/steamapps/compatdata/620/pfx", false},
      {"a folder named like a Proton prefix", 1000, "/home/me/steamapps/compatdata/x/pfx", false},
  };
  // For example, uid 4261 in our own prefix is refused for the user alone, while uid 1000 with our
  // prefix plus a final slash is accepted, as the slash makes no difference. compatdata/620/pfx
  // passes as a Proton prefix; compatdata/x/pfx does not, its folder not being a number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcEntry p{800, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"};
    p.uid = c.uid;
    p.prefix = c.prefix;
    procs->SetProcs({p});
    Target t = target("external");
    t.Method = "exe";
    mon->Begin(t);
    auto run = roundsUntil(1s, 3, phaseIs(PhaseRunning));
    EXPECT_EQ(run.has_value(), c.game);
    auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
    while (fut.wait_for(1ms) != std::future_status::ready) clock.Advance(250ms);
    EXPECT_TRUE(fut.get());
    // For a foreign process the session is still launching when Kill is called; it succeeds and
    // ends nothing.
    EXPECT_EQ(procs->Terminated().size(), c.game ? 1u : 0u);
    // The old monitor goes before the list is emptied, so that what it emitted up to its end does
    // not reach the next case.
    mon.reset();
    {
      std::lock_guard lock(states.mu);
      states.list.clear();
    }
    // A new fake starts with no terminated processes, so the count above holds for one case at a
    // time. The monitor holds the fake it was built with, so it has to be built anew too.
    procs = std::make_shared<platform::FakeProcesses>();
    procs->SetOwnUid(1000);
    mon = std::make_unique<Monitor>([this](const State& s) { states.Add(s); }, &clock,
                                    Host{.procs = procs, .windows = wins});
  }
}

TEST_F(MonitorTest, WindowedGameCrashingIsExplainedFromItsExitCode) {
  mon->Begin(target("exe"));
  clock.WaitForSleepers(1);  // rounds start from the launch time
  procs->SetProcs({ProcEntry{110, 1, "Foo.exe", "C:\\Games\\Foo\\Foo.exe"},
                   ProcEntry{111, 110, "helper.exe", "C:\\Games\\Foo\\helper.exe"}});
  wins->SetWindows(
      {platform::WindowInfo{.hwnd = 8, .pid = 110, .rect = {0, 0, 800, 600}, .title = "Foo"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  clock.WaitForSleepers(1);  // that round is over
  for (int i = 0; i < 30; ++i) clock.AdvanceRound(2s);
  // Both exits carry the same time, so time alone cannot choose between them; the helper's code 0
  // would hide the crash.
  procs->SetExit(111, 0, clock.Now());
  procs->SetExit(110, 0xC0000005, clock.Now());
  procs->SetProcs({});
  auto f = roundsUntil(2s, 5, phaseIs(PhaseFailed));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Reason, "crash");
  // The window process's exit is reported, not the helper's.
  EXPECT_EQ(f->ExeName, "foo.exe");
  EXPECT_EQ(f->ExitCode, "0xC0000005");
  // The 61 s are the first 1 s round plus 30 rounds of 2 s, up to the stamp of the exit record.
  // The later round that notices the missing process does not count.
  EXPECT_EQ(f->Message,
            "Foo закрылась через 61 с после запуска: игра упала (нарушение доступа к памяти) (код "
            "0xC0000005).");
  EXPECT_EQ(f->Hint,
            "Проверьте целостность файлов, обновите драйвер видеокарты, отключите моды/оверлеи.");
  EXPECT_NE(f->StartedAt, 0);
  EXPECT_NE(f->EndedAt, 0);
  EXPECT_EQ(f->InstallationID, "inst_1");
}

// 259 is STILL_ACTIVE, the value Windows gives for a process that has not ended, so it cannot be
// taken as an exit code. The session then ends with no code and no executable name, and the
// message speaks of the game's process in general.
TEST_F(MonitorTest, ExitCode259CountsAsNoExitRecord) {
  mon->Begin(target("exe"));
  clock.WaitForSleepers(1);  // rounds start from the launch time
  procs->SetProcs({ProcEntry{120, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  clock.WaitForSleepers(1);  // that round is over
  clock.AdvanceRound(2s);
  procs->SetExit(120, 259, clock.Now());
  procs->SetProcs({});
  auto f = roundsUntil(2s, 10, phaseIs(PhaseFailed));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Reason, "quick-exit");
  EXPECT_EQ(f->ExitCode, "");
  EXPECT_EQ(f->ExeName, "");
  // One round of 1 s and one of 2 s before the process leaves make the 3 s.
  EXPECT_EQ(f->Message, "Процесс игры завершился через 3 с после запуска, так и не открыв окно.");
}

TEST_F(MonitorTest, EachWindowTitleChangeIsEmittedOnce) {
  mon->Begin(target("exe"));
  procs->SetProcs({ProcEntry{130, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  auto setTitle = [&](const char* t) {
    wins->SetWindows(
        {platform::WindowInfo{.hwnd = 9, .pid = 130, .rect = {0, 0, 800, 600}, .title = t}});
  };
  setTitle("Loading");
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  clock.WaitForSleepers(1);  // that round is over
  // Six rounds with two real changes: the first "Loading" repeats the title already emitted, then
  // "Menu" and "Level 1" are each emitted once and their repeats are not.
  for (const char* t : {"Loading", "Menu", "Menu", "Level 1", "Level 1", "Level 1"}) {
    setTitle(t);
    clock.AdvanceRound(2s);
  }
  std::vector<std::string> titles;
  auto got = all();
  // Compares whole states, so a repeat in which no field changed is caught as well as a repeated
  // title.
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_FALSE(got[i] == got[i - 1]) << i;
  }
  for (const auto& s : got)
    if (s.Phase == PhaseRunning) titles.push_back(s.WindowTitle);
  EXPECT_EQ(titles, (std::vector<std::string>{"Loading", "Menu", "Level 1"}));
}

// The timed-out watch would go on polling for a late game, so a new Begin has to displace it as
// well as the failed state it left.
TEST_F(MonitorTest, LaunchAfterTimeoutReplacesTheFailedState) {
  mon->Begin(target("exe"));
  ASSERT_TRUE(roundsUntil(1s, 70, phaseIs(PhaseFailed)));
  mon->Begin(target("uri"));
  State s = mon->State();
  EXPECT_EQ(s.Phase, PhaseLaunching);
  EXPECT_EQ(s.Method, "uri");
  EXPECT_EQ(s.Reason, "");
  EXPECT_EQ(all().back().Phase, PhaseLaunching);
  // The old watch can no longer change the state.
  procs->SetProcs({ProcEntry{140, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  auto r = roundsUntil(1s, 3, phaseIs(PhaseRunning));
  ASSERT_TRUE(r);
  // Both sessions watch the same game, so the method is what shows that the running state came
  // from the new one.
  EXPECT_EQ(r->Method, "uri");
}

TEST_F(MonitorTest, KillAsksTheWindowToCloseBeforeEndingProcesses) {
  mon->Begin(target("exe"));
  procs->SetProcs({ProcEntry{150, 1, "foo.exe", "C:\\Games\\Foo\\foo.exe"}});
  wins->SetWindows(
      {platform::WindowInfo{.hwnd = 11, .pid = 150, .rect = {0, 0, 800, 600}, .title = "Foo"}});
  ASSERT_TRUE(roundsUntil(1s, 3, phaseIs(PhaseRunning)));
  auto fut = std::async(std::launch::async, [&] { return mon->Kill(); });
  while (fut.wait_for(0s) != std::future_status::ready) clock.Advance(250ms);
  ASSERT_TRUE(fut.get());
  EXPECT_EQ(wins->Closed(), std::vector<platform::WindowHandle>{11});
  // The close message alone does not end the fake process, so Kill goes on to the forced end once
  // its wait has passed.
  EXPECT_EQ(procs->Terminated(), std::vector<uint32_t>{150});
  EXPECT_EQ(all().back().Killed, true);
}

// The client's window is looked up from the last target's source, not from the session's phase, so
// it can still be found after the launch has failed.
TEST_F(MonitorTest, ClientWindowOfTheLastTargetOutlivesTheSession) {
  EXPECT_EQ(mon->ClientWindow().HWND, 0u);  // no target yet
  procs->SetProcs({ProcEntry{60, 1, "steamwebhelper.exe", "C:\\Steam\\steamwebhelper.exe"},
                   ProcEntry{61, 1, "other.exe", "C:\\Other\\other.exe"}});
  // The larger window belongs to an unrelated program, so choosing by size alone would give 20.
  // Window 21 belongs to steamwebhelper.exe, which counts as one of the client's executables.
  wins->SetWindows({platform::WindowInfo{.hwnd = 20, .pid = 61, .rect = {0, 0, 1920, 1080}},
                    platform::WindowInfo{.hwnd = 21, .pid = 60, .rect = {0, 0, 1000, 700}}});
  mon->Begin(target("uri", nullptr, "steam"));
  ASSERT_TRUE(roundsUntil(1s, 130, phaseIs(PhaseFailed)));
  EXPECT_EQ(mon->ClientWindow().HWND, 21u);
  EXPECT_FALSE(mon->Window());  // the game itself is not running
}

// Goes through the three answers in the order of the checks: no session, no process list, no
// window. With a session begun but no process listed yet, the answer is the same as for a game
// without a window.
TEST_F(MonitorTest, WindowErrors) {
  auto w = mon->Window();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "игра не запущена");
  mon->Begin(target("exe"));
  procs->SetSnapshotFails(true);
  EXPECT_EQ(mon->Window().error().message(), "не удалось получить список процессов");
  procs->SetSnapshotFails(false);
  EXPECT_EQ(mon->Window().error().message(),
            "у игры пока нет окна — она ещё загружается или работает в фоне");
}

}  // namespace
}  // namespace velmorant::gamerun

// The run monitor over the Linux process layer: a small helper program
// started from a temporary installation folder is seen running and its exit
// is explained from its real exit code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/domain/domain.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/process/process.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/playtime/playtime.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/testing/test_machine.h"

extern char** environ;

namespace velmorant::gamerun {
namespace {

using namespace std::chrono_literals;

TEST(MonitorProcessTest, HelperIsSeenRunningAndItsExitExplained) {
  testing::TestMachine m;
  // A name of its own: a process of another test program that runs the same
  // helper beside this one, in a folder that this machine cannot name, would
  // match by its name alone.
  m.Dir("C:\\Games\\Helper");
  std::string host = m.Host("C:\\Games\\Helper\\VmMonitorHelper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);

  auto started =
      platform::Processes()->Start("C:\\Games\\Helper\\VmMonitorHelper", "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  std::shared_ptr<platform::StartedProcess> cmd = std::move(*started);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<State> emitted;
  // The process layer stamps an exit with the system time, so the fake clock
  // starts there.
  FakeClock clock{std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()};
  auto mon = std::make_unique<Monitor>(
      [&](const State& s) {
        std::lock_guard lock(mu);
        emitted.push_back(s);
        cv.notify_all();
      },
      &clock,
      // This machine's processes, and no windows.
      Host{.procs = platform::Processes(), .windows = std::make_shared<platform::FakeWindows>()});
  auto last = [&] {
    std::lock_guard lock(mu);
    return emitted.back();
  };
  domain::Installation in;
  in.ID = "inst_h";
  in.Source = "standalone";
  in.RootPath = "C:\\Games\\Helper";
  in.ExePath = "C:\\Games\\Helper\\VmMonitorHelper";
  Target t;
  t.GameID = "game_helper";
  t.GameName = "Helper";
  t.InstallationID = "inst_h";
  t.Source = "standalone";
  t.Method = "exe";
  t.Installations =
      std::make_shared<std::vector<domain::Installation>>(std::vector<domain::Installation>{in});
  t.Cmd = cmd;
  mon->Begin(t);
  clock.WaitForSleepers(1);

  clock.AdvanceRound(1s);
  State run = last();
  ASSERT_EQ(run.Phase, PhaseRunning);
  EXPECT_EQ(run.ExeName, "vmmonitorhelper");
  EXPECT_EQ(run.ProcessCount, 1);
  EXPECT_FALSE(run.HasWindow);

  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  EXPECT_EQ(cmd->Wait().code, 7u);  // ended and reaped: gone from /proc

  // Polling rounds until the watch reports the end (its last round does not
  // go back to sleep).
  for (int i = 0; i < 10 && last().Phase == PhaseRunning; ++i) {
    uint64_t before = clock.SleepCalls();
    clock.Advance(2s);
    std::unique_lock lock(mu);
    while (clock.SleepCalls() == before && emitted.back().Phase == PhaseRunning)
      cv.wait_for(lock, 1ms);
  }
  State end = last();
  EXPECT_EQ(end.Phase, PhaseFailed);
  EXPECT_EQ(end.Reason, "quick-exit");
  EXPECT_EQ(end.ExeName, "vmmonitorhelper");
  EXPECT_EQ(end.ExitCode, "7");
  EXPECT_EQ(end.Message.rfind("Процесс vmmonitorhelper завершился ", 0), 0u) << end.Message;
  EXPECT_TRUE(end.Message.ends_with(" с кодом 7, так и не открыв окно.")) << end.Message;
  mon->Join();
}

// A Linux game: its folder holds no Windows program, so its own native
// program is its executable; run from outside this program (as its client
// starts it), the monitor adopts it and the play-time names list it.
TEST(MonitorProcessTest, ALinuxGamesNativeProgramIsChosenAndSeenRunning) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Deadlock").File("C:\\Games\\Deadlock\\data.pak", "data");
  const std::string host = m.Host("C:\\Games\\Deadlock\\VmDeadlock.x86_64");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  const std::string exe = launchers::findPrimaryExe("C:\\Games\\Deadlock", "VmDeadlock");
  ASSERT_EQ(exe, "C:\\Games\\Deadlock\\VmDeadlock.x86_64");

  // Started as a host program of its own, not through the process facility.
  pid_t pid = 0;
  std::vector<char*> argv{const_cast<char*>(host.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, m.Host("C:\\Games\\Deadlock").c_str());
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  FakeClock clock{1'700'000'000};
  std::mutex mu;
  std::vector<State> emitted;
  Monitor mon(
      [&](const State& s) {
        std::lock_guard lock(mu);
        emitted.push_back(s);
      },
      &clock,
      Host{.procs = platform::Processes(), .windows = std::make_shared<platform::FakeWindows>()});
  domain::Installation in{.ID = "inst_d",
                          .GameID = "game_deadlock",
                          .Source = "steam",
                          .RootPath = "C:\\Games\\Deadlock",
                          .ExePath = exe};
  // The spawn may return before the new program replaced the child's image.
  const auto until = std::chrono::steady_clock::now() + 10s;
  auto listed = [&] {
    auto snap = platform::Processes()->Snapshot();
    return snap && !newMatcher({in}).find(*snap).empty();
  };
  while (std::chrono::steady_clock::now() < until && !listed()) std::this_thread::yield();
  mon.Adopt(TargetOf("game_deadlock", "Deadlock", {in}, "", ""));
  clock.WaitForSleepers(1);
  clock.AdvanceRound(1s);
  ASSERT_EQ(mon.State().Phase, PhaseRunning);
  EXPECT_EQ(mon.State().ExeName, "vmdeadlock.x86_64");
  // The restore guard and the watcher ask Running; the tracker matches the
  // executable's name among this user's processes.
  ASSERT_TRUE(mon.Running());
  EXPECT_EQ(mon.Running()->ID, "game_deadlock");
  auto names = playtime::ProcessLayerNames(platform::Processes())->Names();
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->contains("vmdeadlock.x86_64"));

  std::ofstream(m.Host("C:\\Games\\Deadlock\\stop")) << "x";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  mon.Join();
}

}  // namespace
}  // namespace velmorant::gamerun

/*
 * Tests the unit manager against a mock systemd on a private bus, and Run against real shell
 * commands. The bus tests return early when the bus or the mock can't be started. The Run tests
 * cover the combined output, a wait that fails and a time-out on a fake clock, so no test sits
 * through the real two minutes.
 */
#include "internal/platform/service/service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "internal/platform/dbus/dbus.h"
#include "internal/testing/private_bus.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::service {
namespace {

TEST(UserManagerTest, StartsStopsAndReadsAUnit) {
  auto bus = testing::StartTestBus("DBUS_SESSION_BUS_ADDRESS");
  // The template asks for the system bus: the private bus stands in for it
  // and is the session bus of this test too.
  if (!bus || !testing::StartTestMock(*bus, "systemd", "org.freedesktop.systemd1", /*system=*/true))
    return;
  {
    auto c = dbus::Connection::Open(dbus::Bus::Session);
    ASSERT_TRUE(c);
    // The mock knows no units at first; this one has to be added before the manager is asked about
    // it.
    auto added = (*c)->Invoke({.dest = "org.freedesktop.systemd1",
                               .path = "/org/freedesktop/systemd1",
                               .iface = "org.freedesktop.DBus.Mock",
                               .method = "AddMockUnit",
                               .args = g_variant_new("(s)", "sunshine.service")});
    ASSERT_TRUE(added) << added.error().message;
  }
  auto m = UserManager::Open();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "inactive");
  ASSERT_TRUE((*m)->Start("sunshine.service"));
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "active");
  ASSERT_TRUE((*m)->Stop("sunshine.service"));
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "inactive");
  EXPECT_FALSE((*m)->Start("other.service")) << "an unknown unit is the manager's error";
}

TEST(UserManagerTest, NoManagerOnTheBus) {
  auto bus = testing::StartTestBus("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) return;
  EXPECT_FALSE(UserManager::Open());
}

TEST(RunTest, OutputAndExitCode) {
  Result<RunResult> r =
      service::Run({"sh", "-c", "echo out; echo err >&2; exit 3"}, "/tmp", std::chrono::minutes(1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 3);
  // Both streams go into the same pipe, so the text keeps the order in which the shell wrote it.
  EXPECT_EQ(r->output, "out\nerr\n");
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(service::Run({"/nonexistent/program"}, "", std::chrono::minutes(1)).error().message(),
            "start /nonexistent/program: No such file or directory");
}

// With SIGCHLD ignored the kernel collects the program and the wait fails:
// the run is then a failure, never exit code 0.
TEST(RunTest, AFailedWaitIsNotASuccess) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  Result<RunResult> r = service::Run({"/bin/true"}, "", std::chrono::minutes(1));
  // Put back before the first assertion on the result, so that a failure can't leave SIGCHLD
  // ignored for later tests.
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->exitCode, 0);
}

// Opening a FIFO for reading blocks until a writer comes, so cat stays alive as long as the test
// needs. The path reaches the shell as $0, the first argument after the command text.
TEST(RunTest, TheTimeOutPassesOnTheGivenClock) {
  testing::TempDir dir;
  const std::string hold = dir.Sub("hold");
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  FakeClock clock;
  auto run = std::async(std::launch::async, [&] {
    return service::Run({"sh", "-c", "echo waiting; exec cat \"$0\"", hold}, "",
                        std::chrono::minutes(2), clock);
  });
  // The clock may move only once Run's timer sleeps on it; an earlier Advance could pass before
  // the sleep began, and Run would then wait on.
  clock.WaitForSleepers(1);
  clock.Advance(std::chrono::minutes(2));
  Result<RunResult> r = run.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->exitCode, -1);
  // Opening the FIFO for writing releases cat, and closing it gives cat the end of its input.
  std::ofstream(hold) << "";  // ends the program that was left running
}

}  // namespace
}  // namespace velmorant::service

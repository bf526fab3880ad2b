/*
 * Runs the named events and the old instance's launch step against real files and processes, with
 * XDG_RUNTIME_DIR pointed at a temporary folder of the test's own. The checks cover returned
 * values as well as the folder mode and the event files left on disk. The 120 s waits are upper
 * bounds: a setter thread or an ending process cuts them short.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "internal/platform/namedevent/named_event.h"
#include "internal/testing/temp_dir.h"
#include "internal/updatesplash/updatesplash.h"

namespace velmorant::updatesplash {
namespace {

using namespace std::chrono_literals;

struct EventsFixture : ::testing::Test {
  testing::TempDir dir;
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(EventsFixture, SetOnlyAnExistingEventAndWaitForIt) {
  EXPECT_FALSE(
      platform::NamedEvent::Set("Velmorant.UpdateReady"));  // nobody waits: nothing is created
  EXPECT_FALSE(testing::HostExists(dir.Sub("velmorant/Velmorant.UpdateReady")));
  struct stat st {};
  // The folder exists although Set found no event: the failed call has already made it.
  ASSERT_EQ(::stat(dir.Sub("velmorant").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    Result<platform::NamedEvent> ev = platform::NamedEvent::Create("Velmorant.UpdateReady");
    ASSERT_TRUE(ev) << ev.error().message();
    EXPECT_FALSE(ev->IsSet());
    // Started after Create, since SignalReady does nothing while the event's file is missing.
    std::thread setter([] { SignalReady(); });
    EXPECT_EQ(ev->Wait(120000ms), platform::NamedEvent::Outcome::Set);
    setter.join();
  }
  EXPECT_FALSE(
      testing::HostExists(dir.Sub("velmorant/Velmorant.UpdateReady")));  // removed with its creator
}

TEST_F(EventsFixture, WaitEndsWhenTheProcessEnds) {
  Result<platform::NamedEvent> ev = platform::NamedEvent::Create("Velmorant.UpdateSplashShown.1");
  ASSERT_TRUE(ev);
  pid_t child = fork();
  if (child == 0) _exit(0);
  // The child may have exited by now, but it stays a zombie until the waitpid below, so its pid
  // still names it.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ev->Wait(120000ms, fd), platform::NamedEvent::Outcome::ProcessEnded);
  ::close(fd);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(ev->Wait(0ms), platform::NamedEvent::Outcome::TimedOut);
}

TEST_F(EventsFixture, RuntimeFolderOpenToOthersIsRefused) {
  ASSERT_EQ(::mkdir(dir.Sub("velmorant").c_str(), 0755), 0);
  // The umask can cut mkdir's mode; chmod makes it exactly 0755.
  ASSERT_EQ(::chmod(dir.Sub("velmorant").c_str(), 0755), 0);
  Result<std::string> rt = platform::RuntimeDir();
  ASSERT_FALSE(rt);
  EXPECT_FALSE(platform::NamedEvent::Create("x"));
}

TEST_F(EventsFixture, LaunchFailsAtOnceWhenTheSplashEnds) {
  // A "splash" that ends at once without showing (as without a display).
  Status st = Launch({.exe = "/bin/false", .version = "v1", .relaunch = true, .wait = 120000ms});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "splash did not show within 3 s");
  Status missing = Launch({.exe = dir.Sub("no-such-program")});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("start ")) << missing.error().message();
  // The event is a local of Launch, so its destructor removes the file on failed launches too.
  EXPECT_FALSE(testing::HostExists(
      dir.Sub("velmorant/Velmorant.UpdateSplashShown." + std::to_string(::getpid()))));
}

}  // namespace
}  // namespace velmorant::updatesplash

/*
 * Runs small system programs through Spawn and checks the end that Wait and Poll report. The cases
 * cover immediate and delayed starts, programs that don't exist, and children the kernel collects
 * before anyone can wait for them.
 */
#include "internal/platform/process/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::platform {
namespace {

TEST(SpawnTest, StartsByArgumentVectorAndReportsTheEnd) {
  testing::TempDir dir;
  // A shell would split or expand this name, so the file appears under it only if the argument
  // arrives untouched.
  const std::string odd = dir.Sub("a file; with $(odd) \"text\"");
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    SpawnOptions opts;
    int code;
  };
  const Case cases[] = {
      {"plain", {"/usr/bin/touch", odd}, {}, 0},
      {"exit code", {"/bin/false"}, {}, 1},
      {"input from /dev/null", {"/bin/cat"}, {.nullInput = true}, 0},
      {"detached", {"/bin/true"}, {.detach = true}, 0},
      {"later",
       {"/usr/bin/touch", odd + ".later"},
       {.detach = true, .delay = std::chrono::milliseconds(20)},
       0},
  };
  for (const Case& c : cases) {
    Result<Spawned> p = Spawn(c.argv, c.opts);
    ASSERT_TRUE(p) << c.name << ": " << p.error().message();
    EXPECT_GT(p->Pid(), 0);
    SpawnExit end = p->Wait();
    EXPECT_FALSE(end.signalled) << c.name;
    EXPECT_EQ(end.code, c.code) << c.name;
    // Wait has already collected the child, so Poll must repeat the stored end; a second waitpid
    // would fail and give -1.
    std::optional<SpawnExit> again = p->Poll();
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->code, c.code) << c.name;
  }
  EXPECT_TRUE(hostfs::IsRegularFile(odd));
  EXPECT_TRUE(hostfs::IsRegularFile(odd + ".later"));
}

TEST(SpawnTest, AProgramThatCannotStartFailsWithTheSystemsReason) {
  // Without a delay the error comes from posix_spawn, with 10 ms from the access check before the
  // fork; both must give the same message.
  for (SpawnOptions o : {SpawnOptions{}, SpawnOptions{.delay = std::chrono::milliseconds(10)}}) {
    Result<Spawned> p = Spawn({"/nonexistent/program"}, o);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "No such file or directory");
  }
}

// With SIGCHLD ignored the kernel collects the child itself and the wait
// fails: that end is a failure (-1), never the exit code 0 of an empty status.
TEST(SpawnTest, AFailedWaitIsNotASuccess) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  Result<Spawned> waited = Spawn({"/bin/true"});
  Result<Spawned> polled = Spawn({"/bin/true"});
  ASSERT_TRUE(waited && polled);
  const SpawnExit end = waited->Wait();
  std::optional<SpawnExit> seen;
  // Poll gives nothing while the child runs, then -1 once the wait fails.
  while (!(seen = polled->Poll())) {
  }
  // The signal setting is process-wide, so it is put back before the checks; left ignored, it
  // would make later waits fail too.
  sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(end.code, -1);
  EXPECT_EQ(seen->code, -1);
  EXPECT_FALSE(seen->signalled);
}

}  // namespace
}  // namespace velmorant::platform

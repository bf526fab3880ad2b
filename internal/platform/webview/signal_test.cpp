// SIGTERM ends a run whose shut-down is stuck: a real child process (this
// test program again, running only the child case) serves, blocks for ever
// in its shut-down hook, and still ends by itself after the grace period.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

#include "internal/platform/webview/webview.h"

extern char** environ;

namespace velmorant::webview {
namespace {

constexpr const char* kChildVar = "VM_SIGNAL_TEST_CHILD";

TEST(SignalGraceChild, ServesAndNeverEndsItsShutdown) {
  const char* mode = std::getenv(kChildVar);
  if (mode == nullptr || std::string(mode) != "stuck") GTEST_SKIP() << "runs as a child";
  Options o;
  o.quitOnSignal = true;
  o.shutdownGrace = std::chrono::milliseconds(50);
  o.onListening = [](const std::string&) { (void)!write(STDOUT_FILENO, "listening\n", 10); };
  o.hooks.onShutdown = [](Context&) { std::promise<void>().get_future().wait(); };
  (void)webview::Run(o);
  std::_Exit(0);  // not reached: the shut-down never ends
}

// A child that ends its shut-down at once and leaves through exit(), so the
// static objects are destroyed while the grace timer's thread may still run.
TEST(SignalGraceChild, ServesAndEndsAtOnce) {
  const char* grace = std::getenv(kChildVar);
  if (grace == nullptr || std::string(grace) == "stuck") GTEST_SKIP() << "runs as a child";
  Options o;
  o.quitOnSignal = true;
  o.shutdownGrace = std::chrono::milliseconds(std::atoi(grace));
  o.onListening = [](const std::string&) { (void)!write(STDOUT_FILENO, "listening\n", 10); };
  (void)webview::Run(o);
  std::exit(0);
}

struct Ended {
  int status = 0;
  std::string output;
};

// Runs one child case of this program with `mode` in its environment, sends
// SIGTERM once it listens and collects what it wrote until it ended.
Ended stopChild(const std::string& test, const std::string& mode) {
  Ended out;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return out;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SignalGraceChild." + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  setenv(kChildVar, mode.c_str(), 1);
  setenv("VELMORANT_HEADLESS", "1", 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
  unsetenv(kChildVar);
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return out;
  }
  char buf[4096];
  bool signalled = false;
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) {
    out.output.append(buf, size_t(n));
    if (!signalled && out.output.find("listening\n") != std::string::npos)
      signalled = kill(pid, SIGTERM) == 0;
  }
  close(pipeFds[0]);
  waitpid(pid, &out.status, 0);
  return out;
}

TEST(SignalTest, SigtermEndsTheProcessWhenItsShutdownIsStuck) {
  Ended e = stopChild("ServesAndNeverEndsItsShutdown", "stuck");
  const std::string& text = e.output;
  ASSERT_TRUE(WIFEXITED(e.status)) << text;
  EXPECT_EQ(WEXITSTATUS(e.status), 128 + SIGTERM);
  EXPECT_NE(text.find("termination signal received"), std::string::npos) << text;
  EXPECT_NE(text.find("shut-down did not end in time; exiting"), std::string::npos) << text;
}

// Quick stops: the grace timer wakes around the time the process destroys
// its static objects; nothing it uses may be gone by then.
TEST(SignalTest, QuickStopsNeverUseWhatExitDestroyed) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Ended e = stopChild("ServesAndEndsAtOnce", std::to_string(i % 4));
    ASSERT_TRUE(WIFEXITED(e.status)) << e.output;
    EXPECT_TRUE(WEXITSTATUS(e.status) == 0 || WEXITSTATUS(e.status) == 128 + SIGTERM)
        << WEXITSTATUS(e.status) << "\n"
        << e.output;
    EXPECT_EQ(e.output.find("runtime error"), std::string::npos) << e.output;
    EXPECT_EQ(e.output.find("Sanitizer"), std::string::npos) << e.output;
  }
}

}  // namespace
}  // namespace velmorant::webview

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
  if (std::getenv(kChildVar) == nullptr) GTEST_SKIP() << "runs as the child of the test below";
  Options o;
  o.quitOnSignal = true;
  o.shutdownGrace = std::chrono::milliseconds(50);
  o.onListening = [](const std::string&) { (void)!write(STDOUT_FILENO, "listening\n", 10); };
  o.hooks.onShutdown = [](Context&) { std::promise<void>().get_future().wait(); };
  (void)webview::Run(o);
  std::_Exit(0);  // not reached: the shut-down never ends
}

TEST(SignalTest, SigtermEndsTheProcessWhenItsShutdownIsStuck) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SignalGraceChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  setenv(kChildVar, "1", 1);
  setenv("VELMORANT_HEADLESS", "1", 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
  unsetenv(kChildVar);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  ASSERT_EQ(rc, 0);

  std::string text;
  char buf[4096];
  while (text.find("listening\n") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << text;
    text.append(buf, size_t(n));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_NE(text.find("termination signal received"), std::string::npos) << text;
  EXPECT_NE(text.find("shut-down did not end in time; exiting"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmorant::webview

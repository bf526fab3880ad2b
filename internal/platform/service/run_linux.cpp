/*
 * Runs a program to its end and collects what it prints. The program's two output streams share
 * one pipe, and a second pipe carries the time-out, so a single poll waits for both. A timer
 * thread sleeps on the caller's clock and writes to the second pipe; it is joined before that pipe
 * is closed. The exit status is collected here after the output ends, or by a detached thread
 * after a time-out.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "internal/platform/service/service.h"

extern char** environ;

namespace velmorant::service {

Result<RunResult> Run(const std::vector<std::string>& argv, const std::string& dir,
                      std::chrono::milliseconds timeout, const Clock& clock) {
  if (argv.empty()) return Fail(Error("start: nothing to run"));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return Fail(Errorf("start {}: {}", argv[0], std::strerror(errno)));
  // Written once when the time-out has passed on the clock.
  int expired[2];
  if (pipe2(expired, O_CLOEXEC) != 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return Fail(Errorf("start {}: {}", argv[0], std::strerror(err)));
  }
  auto closeExpired = [&] {
    close(expired[0]);
    close(expired[1]);
  };
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // The dup2 copies don't inherit O_CLOEXEC, so descriptors 1 and 2 survive the exec while the
  // pipes' own ends close in the program.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // This copy of the write end has to go, or read would never report the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    closeExpired();
    return Fail(Errorf("start {}: {}", argv[0], std::strerror(rc)));
  }
  RunResult out;
  {
    std::jthread timer([&clock, timeout, signal = expired[1]](std::stop_token stop) {
      // A stopped sleep returns without writing, so only a time-out that has passed makes
      // `expired` readable.
      if (!clock.SleepFor(stop, timeout)) return;
      const char one = 1;
      (void)!write(signal, &one, 1);
    });
    char buf[4096];
    while (true) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {expired[0], POLLIN, 0}};
      int n = poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Checked before the output, so the time-out wins when both are ready.
      if (p[1].revents != 0) {
        out.timedOut = true;
        break;
      }
      if (p[0].revents == 0) continue;
      ssize_t got = read(fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.output.append(buf, static_cast<size_t>(got));
    }
  }  // the timer stops and is joined here
  closeExpired();
  close(fds[0]);
  if (out.timedOut) {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // left running, reaped later
    return out;
  }
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // A wait that failed tells nothing of how the program ended: a failure.
  out.exitCode = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace velmorant::service

/*
 * Starts a host program from an argument vector and reports how it ended. Without a delay the work
 * goes to posix_spawn; with one, a forked child sleeps first and then becomes the program. Either
 * way the caller gets a handle owning one pid. Poll and Wait collect the child once and store the
 * end, and later calls answer from that stored value, because a collected pid can't be waited for
 * again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/platform/process/spawn.h"

extern char** environ;

namespace velmorant::platform {
namespace {

SpawnExit exitOf(int status) {
  if (WIFSIGNALED(status)) return {.signalled = true, .code = WTERMSIG(status)};
  return {.signalled = false, .code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A child that sleeps for `delay`, then becomes the program. Only calls that
// are safe after fork in a threaded process run in it.
Result<int> forkDelayed(std::vector<char*>& argv, const SpawnOptions& o) {
  // Checked before the fork, because a later exec failure shows up only as the child's exit code
  // 127.
  if (::access(argv[0], X_OK) != 0) return Fail(Error(std::strerror(errno)));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(o.delay);
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second or
  // more.
  const timespec wait{.tv_sec = static_cast<time_t>(secs.count()),
                      .tv_nsec = static_cast<long>((o.delay - secs).count() * 1000000)};
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error(std::strerror(errno)));
  if (pid == 0) {
    if (o.detach) ::setsid();
    if (o.nullInput) {
      int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) ::dup2(in, 0);
    }
    timespec left = wait;
    // nanosleep writes the unslept time back to `left`, so a signal doesn't restart the whole
    // delay.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return pid;
}

}  // namespace

Result<Spawned> Spawn(const std::vector<std::string>& args, const SpawnOptions& o) {
  if (args.empty()) return Fail(Error("no program"));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (o.delay.count() > 0) {
    Result<int> pid = forkDelayed(argv, o);
    if (!pid) return Fail(pid.error());
    return Spawned(*pid);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (o.detach) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.nullInput) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno isn't consulted.
  if (rc != 0) return Fail(Error(std::strerror(rc)));
  return Spawned(pid);
}

// The source's pid becomes -1, so its destructor starts no second wait for the same child.
Spawned::Spawned(Spawned&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_) {}

Spawned::~Spawned() {
  if (pid_ > 0 && !ended_) {
    // Reaped in the background so it leaves no zombie while this process
    // lives on.
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

std::optional<SpawnExit> Spawned::Poll() {
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) ended_ = exitOf(status);
  // A failed wait counts as an end with code -1; otherwise a caller polling until the end would
  // loop forever.
  if (done < 0 && errno != EINTR) ended_ = SpawnExit{.signalled = false, .code = -1};
  return ended_;
}

SpawnExit Spawned::Wait() {
  if (ended_ || pid_ <= 0) return ended_.value_or(SpawnExit{.signalled = false, .code = -1});
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  ended_ = done == pid_ ? exitOf(status) : SpawnExit{.signalled = false, .code = -1};
  return *ended_;
}

}  // namespace velmorant::platform

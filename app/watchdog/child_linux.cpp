#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "app/watchdog/child.h"
#include "internal/platform/hostfs/hostfs.h"

extern char** environ;

namespace velmorant::watchdog {
namespace {

class PosixChild : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (!reaped_) (void)Wait();
  }

  Exit Wait() override {
    // Waits without reaping first, so a Signal racing with the end never
    // reaches another process that got the same number.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) return {.signalled = true, .code = WTERMSIG(status)};
    return {.signalled = false, .code = WIFEXITED(status) ? WEXITSTATUS(status) : 1};
  }

  void Signal(int sig) override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(pid_, sig);
  }

 private:
  pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<Child>> StartChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Fail(Errorf("start {}: {}", argv[0], std::strerror(rc)));
  return std::unique_ptr<Child>(std::make_unique<PosixChild>(pid));
}

Result<std::string> ReadTarget(const std::string& folder) {
  const std::string file = folder + "/target.txt";
  // A path and nothing more: capped, and a FIFO or device there is refused
  // instead of waited on.
  Result<std::string> read = hostfs::ReadFile(file, 64 << 10);
  if (!read) return Fail(read.error());
  std::string text = std::move(*read);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return Fail(Errorf("{} is empty", file));
  return text;
}

}  // namespace velmorant::watchdog

// Starting programs on Linux and watching the ones started: a native
// program directly, a Windows program (a file with the "MZ" signature)
// through Wine with WINEPREFIX set to the machine's prefix and a UTF-8
// locale. Exit codes can only be read for processes this program started
// itself; for a Windows program the code Wine cuts to 8 bits is taken from
// what Wine writes on its standard error (wine_output_linux.cpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/process/process_list.h"
#include "internal/platform/process/wine_output.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

extern char** environ;

namespace velmorant::platform {
namespace {

// Exit status of a child, shared between its waiter and tracked handles.
struct childState {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool waiting = false;  // a waiter reaps it
  ExitStatus status;
};

class LinuxStarted;

class LinuxProcesses : public ProcessSystem {
 public:
  explicit LinuxProcesses(MachineSource machine)
      : ProcessSystem(machine), table_(detail::NewProcTable(machine)) {}
  Result<std::vector<ProcEntry>> Snapshot() override { return table_->Snapshot(); }
  Result<std::vector<ProcEntry>> SnapshotOf(const std::vector<uint32_t>& pids) override {
    return table_->SnapshotOf(pids);
  }
  std::vector<uint32_t> Holders(const std::string& folder) override {
    return detail::HoldersOf(*machine(), folder);
  }

  std::unique_ptr<TrackedProcess> OpenTracked(uint32_t pid) override;

  Status Terminate(uint32_t pid, uint32_t) override {
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return Ok();
    int code = errno == EPERM ? kErrorAccessDenied : errno;
    return Fail(Errorf("terminate {}: {}", pid, strerror(errno)).WithCode(code));
  }

  Result<std::unique_ptr<StartedProcess>> Start(const std::string& exe,
                                                const std::string& dir) override {
    return StartWithArgs(exe, {}, dir);
  }
  Result<std::unique_ptr<StartedProcess>> StartWithArgs(const std::string& exe,
                                                        const std::vector<std::string>& args,
                                                        const std::string& dir) override;
  Result<std::unique_ptr<StartedProcess>> StartInPrefix(const std::vector<std::string>& args,
                                                        const std::string& dir) override;

  Status StartElevated(const std::string& exe, const std::string&) override {
    return Fail(
        Errorf("start {} as administrator: elevation is not available on this system", exe));
  }

  void remember(uint32_t pid, std::shared_ptr<childState> st) {
    std::lock_guard lock(mu_);
    children_[pid] = std::move(st);
  }
  std::shared_ptr<childState> child(uint32_t pid) {
    std::lock_guard lock(mu_);
    auto it = children_.find(pid);
    return it == children_.end() ? nullptr : it->second;
  }

 private:
  // Starts `args` (a host program first) with `env`, in `hostDir` when set;
  // with `wine`, its standard error goes through a pipe that a task of its
  // own reads. `shown` is what Path of the result answers.
  Result<std::unique_ptr<StartedProcess>> spawn(std::vector<std::string> args,
                                                std::vector<std::string> env,
                                                const std::optional<std::string>& hostDir,
                                                bool wine, const std::string& shown);

  const std::unique_ptr<detail::ProcTable> table_;
  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<childState>> children_;
};

class LinuxTracked : public TrackedProcess {
 public:
  explicit LinuxTracked(std::shared_ptr<childState> st) : st_(std::move(st)) {}
  ExitStatus Exited() override {
    std::lock_guard lock(st_->mu);
    return st_->ended ? st_->status : ExitStatus{};
  }

 private:
  std::shared_ptr<childState> st_;
};

// Waits for the started child `pid` to end and records how it ended in
// `st` (one waiter reaps it, the others wait for its record). For a Windows
// program the code is the one Wine reported on `out` where its low byte is
// the exit status.
ExitStatus reap(pid_t pid, const std::shared_ptr<childState>& st,
                const std::shared_ptr<detail::WineOutput>& out) {
  std::unique_lock lock(st->mu);
  if (!st->ended && !st->waiting) {
    st->waiting = true;
    lock.unlock();
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    uint32_t code = r < 0               ? kExitUnknown
                    : WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                        : 0xC0000000u | static_cast<uint32_t>(WTERMSIG(status));
    if (out && r >= 0 && WIFEXITED(status)) {
      // Wine wrote its report before the program ended: it is in the pipe.
      std::lock_guard outLock(out->mu);
      out->drainLocked();
      code = out->codeOfLocked(code);
    }
    lock.lock();
    st->ended = true;
    st->status.ended = true;
    st->status.code = code;
    st->status.at = std::chrono::system_clock::now();
    st->cv.notify_all();
  }
  st->cv.wait(lock, [&] { return st->ended; });
  return st->status;
}

class LinuxStarted : public StartedProcess {
 public:
  LinuxStarted(pid_t pid, std::string path, std::shared_ptr<childState> st,
               std::shared_ptr<detail::WineOutput> out)
      : pid_(pid), path_(std::move(path)), st_(std::move(st)), out_(std::move(out)) {}
  uint32_t Pid() const override { return static_cast<uint32_t>(pid_); }
  std::string Path() const override { return path_; }
  // A process dropped before anyone waited for it is reaped by a task of
  // its own, so that no program this facility started stays a zombie.
  ~LinuxStarted() override {
    {
      std::lock_guard lock(st_->mu);
      if (st_->ended || st_->waiting) return;
    }
    std::thread([pid = pid_, st = st_, out = out_] { reap(pid, st, out); }).detach();
  }
  ExitStatus Wait() override { return reap(pid_, st_, out_); }
  ExitStatus Exited() override {
    std::lock_guard lock(st_->mu);
    return st_->ended ? st_->status : ExitStatus{};
  }
  ExitStatus Fault() override {
    if (!out_) return {};
    std::lock_guard lock(out_->mu);
    if (out_->faults.empty()) return {};
    return ExitStatus{
        .ended = true, .code = out_->faults.back().code, .at = out_->faults.back().at};
  }

 private:
  pid_t pid_;
  std::string path_;
  std::shared_ptr<childState> st_;
  std::shared_ptr<detail::WineOutput> out_;  // null for a native program
};

std::unique_ptr<TrackedProcess> LinuxProcesses::OpenTracked(uint32_t pid) {
  auto st = child(pid);
  if (!st) return nullptr;  // exit codes of other processes cannot be read here
  return std::make_unique<LinuxTracked>(std::move(st));
}

// Whether the file is a regular file that starts with the "MZ" signature of
// a Windows executable. Opened without blocking, so a FIFO or a device
// under the name answers at once (as no Windows program).
bool isWindowsExecutable(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  char sig[2] = {0, 0};
  ssize_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, sig, 2);
  ::close(fd);
  return n == 2 && sig[0] == 'M' && sig[1] == 'Z';
}

std::string findInPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream in(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(in, dir, ':')) {
    std::string cand = (dir.empty() ? "." : dir) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
  }
  return "";
}

// The host form of a working folder given in Windows form; nullopt for none.
Result<std::optional<std::string>> hostFolderOf(const Machine& machine, const std::string& dir) {
  if (dir.empty()) return std::optional<std::string>();
  auto h = machine.HostPath(dir);
  if (!h) return Fail(h.error());
  return std::optional<std::string>(*h);
}

// Whether the locale that the environment `env` gives programs (LC_ALL,
// else LC_CTYPE, else LANG) encodes text in UTF-8.
bool utf8Locale(const std::vector<std::string>& env) {
  std::string_view value;
  for (std::string_view name : {"LC_ALL=", "LC_CTYPE=", "LANG="}) {
    for (const std::string& e : env) {
      if (std::string_view(e).starts_with(name) && e.size() > name.size()) {
        value = std::string_view(e).substr(name.size());
        break;
      }
    }
    if (!value.empty()) break;
  }
  const std::string lower = strutil::ToLowerASCII(value);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// This program's environment with WINEPREFIX set to `prefix`, and a UTF-8
// locale when this program's is not one: Wine reads the host paths it is
// given in the locale's encoding, so a path with Cyrillic letters could not
// be opened under "C" or with no locale at all.
std::vector<std::string> prefixEnvironment(const std::string& prefix) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("WINEPREFIX=")) env.emplace_back(*e);
  }
  env.push_back("WINEPREFIX=" + prefix);
  if (!utf8Locale(env)) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LC_ALL="); });
    env.push_back("LC_ALL=C.UTF-8");
  }
  return env;
}

Result<std::unique_ptr<StartedProcess>> LinuxProcesses::StartWithArgs(
    const std::string& exe, const std::vector<std::string>& extra, const std::string& dir) {
  auto machine = this->machine();
  auto hostExe = machine->HostPath(exe);
  if (!hostExe) return Fail(hostExe.error());
  if (isWindowsExecutable(*hostExe)) {
    // The Windows form, as a launcher in the prefix starts it: Wine then
    // shows the program by its Windows path from its first moments on.
    std::vector<std::string> args{winpath::Clean(exe)};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartInPrefix(args, dir);
  }
  auto hostDir = hostFolderOf(*machine, dir);
  if (!hostDir) return Fail(hostDir.error());
  std::vector<std::string> args{*hostExe};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return spawn(args, env, *hostDir, false, exe);
}

Result<std::unique_ptr<StartedProcess>> LinuxProcesses::StartInPrefix(
    const std::vector<std::string>& args, const std::string& dir) {
  auto machine = this->machine();
  auto hostDir = hostFolderOf(*machine, dir);
  if (!hostDir) return Fail(hostDir.error());
  std::string wine = findInPath("wine");
  if (wine.empty())
    return Fail(Error("Windows programs need Wine, which is not installed").WithCode(ENOENT));
  std::vector<std::string> argv{wine};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, prefixEnvironment(machine->Prefix()), *hostDir, true,
               args.empty() ? wine : args.front());
}

Result<std::unique_ptr<StartedProcess>> LinuxProcesses::spawn(
    std::vector<std::string> args, std::vector<std::string> env,
    const std::optional<std::string>& hostDir, bool wine, const std::string& shown) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int errPipe[2] = {-1, -1};
  if (wine && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    const int err = errno;
    return Fail(Errorf("start {}: pipe: {}", shown, strerror(err)).WithCode(err));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (hostDir) posix_spawn_file_actions_addchdir_np(&fa, hostDir->c_str());
  if (wine) posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  std::shared_ptr<detail::WineOutput> out;
  if (wine) {
    ::close(errPipe[1]);
    if (rc != 0) {
      ::close(errPipe[0]);
    } else {
      (void)::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
      out = std::make_shared<detail::WineOutput>();
      out->fd = errPipe[0];
      std::thread(detail::ReadWineOutput, out).detach();
    }
  }
  if (rc != 0) return Fail(Error(strerror(rc)).WithCode(rc == EACCES ? kErrorAccessDenied : rc));
  auto st = std::make_shared<childState>();
  remember(static_cast<uint32_t>(pid), st);
  return std::unique_ptr<StartedProcess>(
      std::make_unique<LinuxStarted>(pid, shown, st, std::move(out)));
}

}  // namespace

Result<std::unique_ptr<StartedProcess>> ProcessSystem::StartWithArgs(
    const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
  if (args.empty()) return Start(exe, dir);
  return Fail(Errorf("start {}: arguments are not supported here", exe));
}

Result<std::unique_ptr<StartedProcess>> ProcessSystem::StartInPrefix(
    const std::vector<std::string>& args, const std::string&) {
  return Fail(Errorf("start {} under Wine: not supported here", args.empty() ? "" : args[0]));
}

std::shared_ptr<ProcessSystem> Processes() {
  static const std::shared_ptr<ProcessSystem> system = std::make_shared<LinuxProcesses>(Current);
  return system;
}

bool IsWindowsProgram(const std::string& hostPath) { return isWindowsExecutable(hostPath); }

}  // namespace velmorant::platform

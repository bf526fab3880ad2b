// The process facility on Linux, read from /proc. A Windows program running
// under Wine shows its Windows image path as argv[0]; a native program's
// image is /proc/<pid>/exe, shown in Windows form through the drive map.
// Exit codes can only be read for processes this program started itself.
#include <dirent.h>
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
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/numbers.h"

// POSIX leaves it to the program to declare this variable; StartWithArgs copies the environment
// from it.
extern char** environ;

namespace velmorant::platform {
namespace {

// Reads to the end of the stream instead of asking for the size first, because files in /proc
// report a size of 0. A file that cannot be opened gives an empty string, which callers take as
// absent.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The boot time in Unix seconds ("btime" of /proc/stat), 0 when unknown.
int64_t readBootTime() {
  std::istringstream in(readSmallFile("/proc/stat"));
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      int64_t t = 0;
      in >> t;
      return t;
    }
    // Drops the rest of the line, so that only the first word of each line is compared as a key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// Accepts a drive letter form with a separator, such as C:\a or C:/a, and a path starting with two
// backslashes. The size check keeps p[2] in range and turns down a bare "C:".
bool looksWindows(const std::string& p) {
  return p.size() > 2 &&
         ((p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || (p[0] == '\\' && p[1] == '\\'));
}

// Exit status of a child, shared between its waiter and tracked handles.
struct childState {
  std::mutex mu;
  std::condition_variable cv;
  // Set together with status under mu, and the condition the waiters check.
  bool ended = false;
  ExitStatus status;
};

class LinuxStarted;

// Keeps a state for each child it starts, keyed by pid. The start stores it, Wait on the started
// handle fills it in, and OpenTracked hands the same state to later handles.
class LinuxProcesses : public ProcessSystem {
 public:
  Result<std::vector<ProcEntry>> Snapshot() override {
    DIR* d = opendir("/proc");
    if (!d) return Fail(Errorf("read process list: {}", strerror(errno)));
    std::vector<ProcEntry> out;
    pid_t self = getpid();
    auto machine = Current();
    const int64_t bootTime = readBootTime();
    // The kernel gives start times in clock ticks; 100 per second is assumed if the rate cannot be
    // read.
    const long tick = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    while (dirent* e = readdir(d)) {
      const std::optional<uint32_t> pid = strutil::ParseUint<uint32_t>(e->d_name);
      // Skips entries of /proc that are not numbers, pids up to 4 and this process itself.
      if (!pid || *pid <= 4 || static_cast<pid_t>(*pid) == self) continue;
      std::string base = "/proc/" + std::string(e->d_name);
      ProcEntry p;
      p.pid = *pid;
      std::string stat = readSmallFile(base + "/stat");
      if (stat.empty()) continue;  // gone meanwhile
      // The command name stands in parentheses and may itself hold spaces or a ')', so the fields
      // are counted from the last one.
      if (auto rp = stat.rfind(')'); rp != std::string::npos) {
        // Fields after the command: state, ppid, ... field 22 is the start
        // time in clock ticks after boot.
        std::istringstream rest(stat.substr(rp + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() > 1) p.ppid = strutil::ParseUint<uint32_t>(fields[1]).value_or(0);
        // The list begins at field 3, the state, so field 22 has index 19. With a boot time of
        // 1700000000 and 12345 ticks at 100 per second, the start is 1700000123. Without a boot
        // time startedAt is left alone.
        if (fields.size() > 19 && bootTime > 0) {
          const unsigned long long ticks =
              strutil::ParseUint<unsigned long long>(fields[19]).value_or(0);
          p.startedAt =
              bootTime + static_cast<int64_t>(ticks / static_cast<unsigned long long>(tick));
        }
      }
      std::string cmdline = readSmallFile(base + "/cmdline");
      // Arguments are separated by NUL bytes, so the first one ends argv[0]. An empty command
      // line, as kernel threads have, gives an empty string and falls through to the exe link.
      std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
      if (looksWindows(argv0)) {
        p.path = winpath::Clean(argv0);
      } else {
        char buf[4096];
        ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
        // readlink adds no terminating NUL, so the length has to come from its return value. If
        // the link cannot be read the path stays empty and the name is taken from comm below.
        if (n > 0) p.path = machine->WindowsPath(std::string_view(buf, static_cast<size_t>(n)));
      }
      if (!p.path.empty()) {
        p.name = winpath::Base(p.path);
      } else {
        std::string comm = readSmallFile(base + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        p.name = comm;
      }
      out.push_back(std::move(p));
    }
    closedir(d);
    return out;
  }

  std::unique_ptr<TrackedProcess> OpenTracked(uint32_t pid) override;

  // SIGKILL carries no exit code, so the requested one is ignored. Success means the signal was
  // sent, not that the process has already ended. EPERM is mapped to kErrorAccessDenied; other
  // errno values pass through.
  std::optional<SysError> Terminate(uint32_t pid, uint32_t) override {
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return std::nullopt;
    int code = errno == EPERM ? kErrorAccessDenied : errno;
    return SysError{code, Errorf("terminate {}: {}", pid, strerror(errno))};
  }

  Result<std::unique_ptr<StartedProcess>> Start(const std::string& exe, const std::string& dir,
                                                int* sysCode) override {
    return StartWithArgs(exe, {}, dir, sysCode);
  }
  Result<std::unique_ptr<StartedProcess>> StartWithArgs(const std::string& exe,
                                                        const std::vector<std::string>& args,
                                                        const std::string& dir,
                                                        int* sysCode) override;
  std::vector<uint32_t> Holders(const std::string& folder) override;

  Status StartElevated(const std::string& exe, const std::string&, int* sysCode) override {
    if (sysCode) *sysCode = 0;
    return Fail(
        Errorf("start {} as administrator: elevation is not available on this system", exe));
  }

  void remember(uint32_t pid, std::shared_ptr<childState> st) {
    std::lock_guard lock(mu_);
    // A reused pid replaces the older entry; handles to the earlier child keep their own state
    // through the shared pointer.
    children_[pid] = std::move(st);
  }
  std::shared_ptr<childState> child(uint32_t pid) {
    std::lock_guard lock(mu_);
    auto it = children_.find(pid);
    return it == children_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<childState>> children_;
};

class LinuxTracked : public TrackedProcess {
 public:
  explicit LinuxTracked(std::shared_ptr<childState> st) : st_(std::move(st)) {}
  // Never asks the kernel: the child counts as running until a Wait on its started handle has
  // collected the exit.
  ExitStatus Exited() override {
    std::lock_guard lock(st_->mu);
    return st_->ended ? st_->status : ExitStatus{};
  }

 private:
  std::shared_ptr<childState> st_;
};

class LinuxStarted : public StartedProcess {
 public:
  LinuxStarted(pid_t pid, std::string path, std::shared_ptr<childState> st)
      : pid_(pid), path_(std::move(path)), st_(std::move(st)) {}
  uint32_t Pid() const override { return static_cast<uint32_t>(pid_); }
  std::string Path() const override { return path_; }
  ExitStatus Wait() override {
    std::unique_lock lock(st_->mu);
    // Only the first caller collects the child, because a second waitpid for the same pid would
    // fail. Later callers go straight to the condition variable.
    if (!st_->ended && !waiting_) {
      waiting_ = true;
      // The mutex is released during the blocking waitpid so that Exited can still answer
      // meanwhile.
      lock.unlock();
      int status = 0;
      pid_t r;
      do {
        // A signal handler can interrupt the call before the child has ended, so EINTR means
        // trying again.
        r = waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      lock.lock();
      st_->ended = true;
      st_->status.ended = true;
      // A normal exit keeps its code of 0 to 255. Death by a signal sets the top two bits, so
      // SIGKILL (9) becomes 0xC0000009 and cannot be mistaken for a normal code. A failed waitpid
      // still marks the child as ended, so that nobody waits for ever.
      st_->status.code = r < 0 ? kExitUnknown
                         : WIFEXITED(status)
                             ? static_cast<uint32_t>(WEXITSTATUS(status))
                             : 0xC0000000u | static_cast<uint32_t>(WTERMSIG(status));
      st_->status.at = std::chrono::system_clock::now();
      st_->cv.notify_all();
    }
    st_->cv.wait(lock, [&] { return st_->ended; });
    return st_->status;
  }
  ExitStatus Exited() override {
    std::lock_guard lock(st_->mu);
    return st_->ended ? st_->status : ExitStatus{};
  }

 private:
  pid_t pid_;
  std::string path_;
  std::shared_ptr<childState> st_;
  bool waiting_ = false;
};

std::unique_ptr<TrackedProcess> LinuxProcesses::OpenTracked(uint32_t pid) {
  auto st = child(pid);
  if (!st) return nullptr;  // exit codes of other processes cannot be read here
  return std::make_unique<LinuxTracked>(std::move(st));
}

// Whether the file starts with the "MZ" signature of a Windows executable.
bool isWindowsExecutable(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char sig[2] = {0, 0};
  ssize_t n = ::read(fd, sig, 2);
  ::close(fd);
  // A file shorter than two bytes, or one that cannot be read, counts as not being a Windows
  // executable.
  return n == 2 && sig[0] == 'M' && sig[1] == 'Z';
}

std::string findInPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream in(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // An empty entry in PATH means the current directory: "/a::/b" tries /a, then ".", then /b.
    std::string cand = (dir.empty() ? "." : dir) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
  }
  return "";
}

Result<std::unique_ptr<StartedProcess>> LinuxProcesses::StartWithArgs(
    const std::string& exe, const std::vector<std::string>& extra, const std::string& dir,
    int* sysCode) {
  // Cleared first, so a path that cannot be translated is reported through the returned error with
  // a system code of 0.
  if (sysCode) *sysCode = 0;
  auto machine = Current();
  auto hostExe = machine->HostPath(exe);
  if (!hostExe) return Fail(hostExe.error());
  std::optional<std::string> hostDir;
  if (!dir.empty()) {
    auto h = machine->HostPath(dir);
    if (!h) return Fail(h.error());
    hostDir = *h;
  }

  std::vector<std::string> args;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (isWindowsExecutable(*hostExe)) {
    std::string wine = findInPath("wine");
    if (wine.empty()) {
      if (sysCode) *sysCode = ENOENT;
      return Fail(Error("Windows programs need Wine, which is not installed"));
    }
    // Wine becomes the program that is run and the executable its first argument, so the caller's
    // arguments follow as wine, program, extra.
    args = {wine, *hostExe};
    env.push_back("WINEPREFIX=" + machine->Prefix());
  } else {
    args = {*hostExe};
  }
  args.insert(args.end(), extra.begin(), extra.end());
  // These arrays point into the strings of args and env, so both vectors must be complete by now:
  // adding to them later could move the strings and leave the pointers dangling. Each array needs
  // a closing null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The folder changes in the child only; without one the child inherits this process's working
  // directory.
  if (hostDir) posix_spawn_file_actions_addchdir_np(&fa, hostDir->c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    if (sysCode) *sysCode = rc == EACCES ? kErrorAccessDenied : rc;
    return Fail(Error(strerror(rc)));
  }
  auto st = std::make_shared<childState>();
  // Stored in the table as well as in the handle, so that OpenTracked can find the child by its
  // pid.
  remember(static_cast<uint32_t>(pid), st);
  return std::unique_ptr<StartedProcess>(std::make_unique<LinuxStarted>(pid, exe, st));
}

// Gives an empty string when the link cannot be read, for instance because the process has gone or
// belongs to another user.
std::string readLink(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Looks through /proc for processes whose working directory, root, program, open files or mapped
// files lie within the folder. Unlike Snapshot it does not leave out this process. Processes whose
// links cannot be read are not reported, so an empty answer does not prove that the folder is
// free.
std::vector<uint32_t> LinuxProcesses::Holders(const std::string& folder) {
  std::vector<uint32_t> out;
  auto host = Current()->HostPath(folder);
  if (!host) return out;
  std::string dir = *host;
  // Links in /proc show resolved paths, so symbolic links in the folder's path must be resolved
  // before comparing. If that fails, the translated path is used as it is.
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    dir = real;
    ::free(real);
  }
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* de = ::readdir(d)) {
    const std::optional<uint32_t> pid = strutil::ParseUint<uint32_t>(de->d_name);
    if (!pid) continue;
    const std::string base = std::string("/proc/") + de->d_name;
    bool holds = false;
    for (const char* link : {"/cwd", "/root", "/exe"}) {
      if (fs::HostIsWithin(readLink(base + link), dir)) holds = true;
    }
    for (const char* sub : {"/fd", "/map_files"}) {
      // One match is enough, so the longer scans of open and mapped files are left out once the
      // process is known to hold the folder.
      if (holds) break;
      DIR* fd = ::opendir((base + sub).c_str());
      if (fd == nullptr) continue;
      while (dirent* fe = ::readdir(fd)) {
        if (fe->d_name[0] == '.') continue;
        if (fs::HostIsWithin(readLink(base + sub + "/" + fe->d_name), dir)) {
          holds = true;
          break;
        }
      }
      ::closedir(fd);
    }
    if (holds) out.push_back(*pid);
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<std::unique_ptr<StartedProcess>> ProcessSystem::StartWithArgs(
    const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
    int* sysCode) {
  // LinuxProcesses::Start calls StartWithArgs with no arguments, so a class that forwards like
  // this must override StartWithArgs too; with this default the two would call each other without
  // end.
  if (args.empty()) return Start(exe, dir, sysCode);
  if (sysCode) *sysCode = 0;
  return Fail(Errorf("start {}: arguments are not supported here", exe));
}

std::vector<uint32_t> ProcessSystem::Holders(const std::string&) { return {}; }

std::shared_ptr<ProcessSystem> Processes() {
  // One shared instance for the whole program, created on first use, so a child started by one
  // caller can be found through OpenTracked by another.
  static const std::shared_ptr<ProcessSystem> system = std::make_shared<LinuxProcesses>();
  return system;
}

std::string OwnExecutable() {
  // Worked out once, so a later rename of the running file does not change the answer.
  static const std::string self = [] {
    std::string link = readLink("/proc/self/exe");
    return link.empty() ? link : InstalledPathOf(std::move(link));
  }();
  return self;
}

std::string InstalledPathOf(std::string link) {
  // Linux adds " (deleted)" to the link once the running file has been unlinked. It must go first,
  // because ".old" is only at the end after that: "/opt/app.old (deleted)" becomes "/opt/app.old"
  // and then "/opt/app". Other links come back unchanged.
  if (link.ends_with(" (deleted)")) link.resize(link.size() - 10);
  if (link.ends_with(".old")) link.resize(link.size() - 4);
  return link;
}

}  // namespace velmorant::platform

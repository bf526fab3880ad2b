// Listing processes on Linux, read from /proc: each process's parent, start
// time, owner and image. A Windows program running under Wine runs in Wine's
// loader and names its program in its command line (a Windows path, or a
// host path shown through the drive map); a native program's image is
// /proc/<pid>/exe, shown in Windows form the same way. Also which processes
// hold a folder, which of them are this user's, and this program's own image.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/process/process_list.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace {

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
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// The start of `path`, read with one open and one close: what one read of
// up to `limit` bytes gives, or with `stopAt`, what reads give until that
// byte has come (or the end). "" when the file cannot be read (its process
// has ended, say). A relative `path` is taken below the folder `at`.
std::string readHead(const char* path, size_t limit, int stopAt = -1, int at = AT_FDCWD) {
  std::string out;
  const int fd = ::openat(at, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, std::max<size_t>(2 * got, 1024)));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(out.data() + got, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if (stopAt < 0 || chunk.find(static_cast<char>(stopAt)) != std::string_view::npos) break;
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// What a process's stat line tells: its parent, and the fields that show
// which program it runs. An exec gives the process a new command name (the
// new program's file name), a new text segment and a new stack (placed at
// random), while its pid and start time stay; the three address fields read
// 0 for a process this program may not inspect.
struct statLine {
  uint32_t ppid = 0;
  // A kernel thread (PF_KTHREAD): no command line, no executable, and a
  // command name that a worker changes with the work it runs.
  bool kernel = false;
  unsigned long long startTicks = 0;  // clock ticks after boot
  std::string comm;
  unsigned long long startCode = 0, endCode = 0, startStack = 0;

  bool sameProgram(const statLine& o) const {
    return startTicks == o.startTicks && comm == o.comm && startCode == o.startCode &&
           endCode == o.endCode && startStack == o.startStack;
  }
};

// Parses "pid (comm) state ppid ...": the command name may hold spaces and
// parentheses, so it runs to the last ')'.
std::optional<statLine> parseStat(std::string_view line) {
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  statLine st;
  st.comm = std::string(line.substr(open + 1, close - open - 1));
  // Fields after the command, counted from 0: 0 state, 1 ppid, 6 flags,
  // 19 start time, 22 start of code, 23 end of code, 24 start of stack.
  std::array<std::string_view, 25> field{};
  std::string_view rest = line.substr(std::min(line.size(), close + 2));
  for (std::string_view& f : field) {
    const size_t end = std::min(rest.find(' '), rest.size());
    f = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  auto num = [&](size_t i) { return strutil::ParseUint<unsigned long long>(field[i]).value_or(0); };
  st.ppid = static_cast<uint32_t>(num(1));
  constexpr unsigned long long kPfKthread = 0x00200000;
  st.kernel = (num(6) & kPfKthread) != 0;
  st.startTicks = num(19);
  st.startCode = num(22);
  st.endCode = num(23);
  st.startStack = num(24);
  return st;
}

bool looksWindows(const std::string& p) {
  return p.size() > 2 &&
         ((p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || (p[0] == '\\' && p[1] == '\\'));
}

// Whether the host path names one of Wine's loaders, the image that every
// Windows program under Wine runs in.
bool isWineLoader(std::string_view host) {
  const std::string_view base = host.substr(host.rfind('/') + 1);
  return base == "wine" || base == "wine64" || base == "wine-preloader" ||
         base == "wine64-preloader";
}

// The first two arguments of a command line ("" for those it lacks), read
// with one open: a command line may be longer than one read gives.
std::pair<std::string, std::string> firstArgs(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
  std::string all;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    constexpr size_t kLimit = 1 << 16;
    while (all.size() < kLimit && std::count(all.begin(), all.end(), '\0') < 2) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  const size_t end0 = std::min(all.size(), all.find('\0'));
  std::string argv0 = all.substr(0, end0);
  std::string argv1;
  if (end0 < all.size()) {
    const std::string_view rest = std::string_view(all).substr(end0 + 1);
    argv1 = std::string(rest.substr(0, std::min(rest.size(), rest.find('\0'))));
  }
  return {std::move(argv0), std::move(argv1)};
}

// The Wine prefix that process `pid` runs in, as Wine chose it: WINEPREFIX
// of its environment, else ~/.wine of its HOME. "" when the environment
// cannot be read (another user's process).
std::string winePrefixOf(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/environ", pid);
  const std::string env = readSmallFile(path);
  std::string_view home;
  for (size_t at = 0; at < env.size();) {
    const size_t end = std::min(env.size(), env.find('\0', at));
    const std::string_view var = std::string_view(env).substr(at, end - at);
    if (var.starts_with("WINEPREFIX=") && var.size() > 11) return std::string(var.substr(11));
    if (var.starts_with("HOME=")) home = var.substr(5);
    at = end + 1;
  }
  return home.empty() ? "" : std::string(home) + "/.wine";
}

std::string readLink(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The table, with what the rounds before remember under `seenMu_`.
class procTable final : public detail::ProcTable {
 public:
  explicit procTable(MachineSource machine) : source_(std::move(machine)) {}
  Result<std::vector<ProcEntry>> Snapshot() override;
  Result<std::vector<ProcEntry>> SnapshotOf(const std::vector<uint32_t>& pids) override;

 private:
  // A process as the last round read it: the stat fields that tell its
  // program, and its name and image path (in a ProcEntry without pid, parent
  // and start). `settled` once two reads of the name and path agreed.
  struct seenProcess {
    statLine stat;
    ProcEntry image;
    bool settled = false;
  };

  // Starts a round under seenMu_: the boot time and tick read once, and the
  // memory of earlier rounds dropped when the drive map changed (image paths
  // are shown through it; tests install their own). Returns the map.
  std::shared_ptr<const Machine> roundLocked() {
    if (!bootTime_) bootTime_ = readBootTime();
    if (!tick_) tick_ = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    std::shared_ptr<const Machine> machine = source_();
    if (machine_.lock() != machine) {
      seen_.clear();
      machine_ = machine;
    }
    return machine;
  }

  // The entry of process `pid` (its files looked up below the open /proc
  // `procDir`), read through the memory of earlier rounds, which it records
  // in `seen`; nullopt when the process has gone. Under seenMu_.
  std::optional<ProcEntry> readLocked(uint32_t pid, int procDir, const Machine& machine,
                                      std::unordered_map<uint32_t, seenProcess>& seen) {
    // The fields read here lie in the first few hundred bytes: one read.
    char path[64];
    std::snprintf(path, sizeof path, "%u/stat", pid);
    const std::string line = readHead(path, 1024, -1, procDir);
    if (line.empty()) return std::nullopt;  // gone meanwhile
    std::optional<statLine> st = parseStat(line);
    if (!st) return std::nullopt;
    seenProcess entry;
    auto before = seen_.find(pid);
    const bool same = before != seen_.end() && before->second.stat.sameProgram(*st);
    if (st->kernel) {
      // Listed by its command name as it stands: there is nothing to read.
      entry.image.name = st->comm;
    } else if (same && before->second.settled) {
      entry = std::move(before->second);
    } else {
      entry.image = readImage(pid, *st, machine);
      entry.settled = same && entry.image.name == before->second.image.name &&
                      entry.image.path == before->second.image.path;
    }
    entry.stat = std::move(*st);
    ProcEntry p = entry.image;
    p.pid = pid;
    p.ppid = entry.stat.ppid;
    if (bootTime_ > 0) {
      p.startedAt = bootTime_ + static_cast<int64_t>(entry.stat.startTicks /
                                                     static_cast<unsigned long long>(tick_));
    }
    seen.emplace(pid, std::move(entry));
    return p;
  }

  // The name and image path of process `pid`. A Windows program under Wine
  // runs in Wine's loader and names its program as argv[0] (its Windows
  // path, or the host path Wine was given), in its first moments as the
  // argument after the loader's own path, or by a bare name (one of Wine's
  // own programs, shown in the system folder); a native program through its
  // executable link; without either, the command name.
  static ProcEntry readImage(uint32_t pid, const statLine& st, const Machine& machine) {
    ProcEntry p;
    auto [argv0, argv1] = firstArgs(pid);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char buf[4096];
    const ssize_t len = ::readlink(path, buf, sizeof buf - 1);
    const std::string image = len > 0 ? std::string(buf, static_cast<size_t>(len)) : "";
    const bool underWine = isWineLoader(image);
    std::string program = std::move(argv0);
    if (underWine && isWineLoader(program) && !argv1.empty()) program = std::move(argv1);
    if (looksWindows(program)) {
      p.path = winpath::Clean(program);
    } else if (underWine && program.starts_with('/')) {
      p.path = machine.WindowsPath(program);
    } else if (underWine && !program.empty() && program.find_first_of("/\\") == std::string::npos) {
      // One of Wine's own programs started by its bare name ("winedbg
      // --auto ..." for a crash), which Wine runs from the system folder.
      if (!strutil::ToLowerASCII(program).ends_with(".exe")) program += ".exe";
      p.path = "C:\\windows\\system32\\" + program;
    } else if (!image.empty()) {
      p.path = machine.WindowsPath(image);
    }
    p.name = p.path.empty() ? st.comm : winpath::Base(p.path);
    std::snprintf(path, sizeof path, "/proc/%u", pid);
    struct stat owner {};
    if (::stat(path, &owner) == 0) p.uid = static_cast<uint32_t>(owner.st_uid);
    if (underWine) p.prefix = winePrefixOf(pid);
    return p;
  }

  std::mutex seenMu_;  // held for a whole round: the rounds run one at a time
  std::unordered_map<uint32_t, seenProcess> seen_;
  MachineSource source_;
  std::weak_ptr<const Machine> machine_;  // the drive map the cached paths were read through
  int64_t bootTime_ = 0;                  // read once: a later wall-clock step moves no start time
  long tick_ = 0;
};

// Each round reads every process's stat line; a process's name and image
// path (its command line and executable link) are read again only when
// that line says it runs another program than last time (an exec, or a
// new process under a reused pid), or when the two reads before did not
// agree (a program, Wine's loader among them, may rewrite its command line
// and name just after it starts). Ended processes leave the cache. A
// kernel thread is listed by the command name of its stat line, with no
// further read (a worker's name changes with its work at every round).
Result<std::vector<ProcEntry>> procTable::Snapshot() {
  DIR* d = opendir("/proc");
  if (!d) return Fail(Errorf("read process list: {}", strerror(errno)));
  std::vector<ProcEntry> out;
  const pid_t self = getpid();
  std::lock_guard lock(seenMu_);
  const std::shared_ptr<const Machine> machine = roundLocked();
  std::unordered_map<uint32_t, seenProcess> seen;
  seen.reserve(seen_.size());
  while (dirent* e = readdir(d)) {
    const std::optional<uint32_t> pid = strutil::ParseUint<uint32_t>(e->d_name);
    if (!pid || *pid <= 4 || static_cast<pid_t>(*pid) == self) continue;
    if (auto p = readLocked(*pid, dirfd(d), *machine, seen)) out.push_back(std::move(*p));
  }
  closedir(d);
  seen_ = std::move(seen);
  return out;
}

// Reads only the processes `pids` (those that still run), through the
// same memory of earlier rounds, which keeps every other process.
Result<std::vector<ProcEntry>> procTable::SnapshotOf(const std::vector<uint32_t>& pids) {
  const int d = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return Fail(Errorf("read process list: {}", strerror(errno)));
  std::vector<ProcEntry> out;
  std::lock_guard lock(seenMu_);
  const std::shared_ptr<const Machine> machine = roundLocked();
  std::unordered_map<uint32_t, seenProcess> seen;
  for (uint32_t pid : pids) {
    if (pid <= 4 || static_cast<pid_t>(pid) == getpid()) continue;
    if (auto p = readLocked(pid, d, *machine, seen))
      out.push_back(std::move(*p));
    else
      seen_.erase(pid);
  }
  ::close(d);
  for (auto& [pid, entry] : seen) seen_[pid] = std::move(entry);
  return out;
}

}  // namespace

namespace detail {

std::unique_ptr<ProcTable> NewProcTable(MachineSource machine) {
  return std::make_unique<procTable>(std::move(machine));
}

std::vector<uint32_t> HoldersOf(const Machine& machine, const std::string& folder) {
  std::vector<uint32_t> out;
  auto host = machine.HostPath(folder);
  if (!host) return out;
  std::string dir = *host;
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

}  // namespace detail

std::vector<uint32_t> ProcessSystem::Holders(const std::string&) { return {}; }

Result<std::vector<ProcEntry>> ProcessSystem::SnapshotOf(const std::vector<uint32_t>& pids) {
  auto all = Snapshot();
  if (!all) return all;
  std::erase_if(*all, [&](const ProcEntry& p) {
    return std::find(pids.begin(), pids.end(), p.pid) == pids.end();
  });
  return all;
}

uint32_t ProcessSystem::OwnUid() const { return static_cast<uint32_t>(::getuid()); }

std::vector<ProcEntry> ProcessSystem::Own(std::vector<ProcEntry> list,
                                          const std::vector<std::string>& prefixes) const {
  std::vector<std::string> all = prefixes;
  all.push_back(machine()->Prefix());
  const uint32_t uid = OwnUid();
  std::erase_if(list, [&](const ProcEntry& p) { return !OwnedHere(p, uid, all); });
  return list;
}

namespace {

bool isProtonPrefix(std::string_view folder) {
  constexpr std::string_view kPfx = "/pfx", kCompat = "/steamapps/compatdata/";
  if (!folder.ends_with(kPfx)) return false;
  folder.remove_suffix(kPfx.size());
  const size_t slash = folder.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == folder.size()) return false;
  const std::string_view id = folder.substr(slash + 1);
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return folder.substr(0, slash + 1).ends_with(kCompat);
}

}  // namespace

bool OwnedHere(const ProcEntry& p, uint32_t uid, const std::vector<std::string>& prefixes) {
  if (p.uid != uid) return false;
  if (p.prefix.empty()) return true;
  auto bare = [](std::string_view f) {
    while (f.size() > 1 && f.ends_with('/')) f.remove_suffix(1);
    return f;
  };
  const std::string_view own = bare(p.prefix);
  // A Proton game runs in its own prefix under a Steam library of this user:
  // "<library>/steamapps/compatdata/<app id>/pfx".
  if (isProtonPrefix(own)) return true;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& f) { return !f.empty() && bare(f) == own; });
}

std::string OwnExecutable() {
  static const std::string self = [] {
    std::string link = readLink("/proc/self/exe");
    return link.empty() ? link : InstalledPathOf(std::move(link));
  }();
  return self;
}

std::string InstalledPathOf(std::string link) {
  if (link.ends_with(" (deleted)")) link.resize(link.size() - 10);
  if (link.ends_with(".old")) link.resize(link.size() - 4);
  return link;
}

void NameThisThread(std::string_view name) {
  const std::string shown(name.substr(0, 15));  // the kernel keeps 16 bytes with the NUL
  (void)::pthread_setname_np(::pthread_self(), shown.c_str());
}

}  // namespace velmorant::platform

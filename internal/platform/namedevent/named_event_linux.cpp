/*
 * Carries a signal between processes through a small file in a private folder. Create empties the
 * file, Set writes "1" into it, and Wait reads it back until it holds exactly that. The file's
 * content is the only state; inotify merely wakes the waiter to look again. Create has to come
 * before Set, which does not make the file itself.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/platform/namedevent/named_event.h"

namespace velmorant::platform {
namespace {

Error sysError(std::string_view what) { return Errorf("{}: {}", what, std::strerror(errno)); }

// A file that is missing or unreadable gives "", which IsSet takes as not set.
std::string readSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  char buf[8];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace

ProcessWatch ProcessWatch::Open(int pid) {
  return ProcessWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir =
      xdg && *xdg ? std::string(xdg) + "/velmorant" : fmt::format("/tmp/velmorant-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(sysError("mkdir " + dir));
  struct stat st {};
  // The folder may have existed before, so it is checked after mkdir. lstat does not follow a
  // symbolic link, so a link fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(sysError("stat " + dir));
  // Any permission for group or others refuses the folder: 0755 & 077 leaves 055, while 0700
  // leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Fail(Errorf("{} is not a private folder of this user", dir));
  }
  return dir;
}

Result<NamedEvent> NamedEvent::Create(const std::string& name) {
  Result<std::string> dir = RuntimeDir();
  if (!dir) return Fail(dir.error());
  std::string path = *dir + "/" + name;
  // Truncating clears a "1" left by an earlier event of the same name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(sysError("create " + path));
  ::close(fd);
  return NamedEvent(*dir, path);
}

bool NamedEvent::Set(const std::string& name) {
  Result<std::string> dir = RuntimeDir();
  if (!dir) return false;
  const std::string path = *dir + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);  // never creates one
  if (fd < 0) return false;
  bool ok = ::write(fd, "1", 1) == 1;
  ::close(fd);
  return ok;
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
  // An empty path marks the moved-from object, so its destructor does not remove the file the new
  // owner still uses.
  other.path_.clear();
}

NamedEvent::~NamedEvent() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void NamedEvent::Remove() const {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool NamedEvent::IsSet() const { return readSmall(path_) == "1"; }

NamedEvent::Outcome NamedEvent::Wait(std::chrono::milliseconds timeout, int pidfd) const {
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  struct Close {
    int fd;
    ~Close() {
      if (fd >= 0) ::close(fd);
    }
  } closeIn{in};
  // The watch is set before the first IsSet, so a Set that falls between the check and the poll
  // still wakes it. Other files in the folder wake it too, which is why each round checks again.
  if (in >= 0) ::inotify_add_watch(in, dir_.c_str(), IN_CLOSE_WRITE | IN_MODIFY);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (IsSet()) return Outcome::Set;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Outcome::TimedOut;
    pollfd fds[2] = {{.fd = in, .events = POLLIN, .revents = 0},
                     {.fd = pidfd, .events = POLLIN, .revents = 0}};
    // Without inotify the wait falls back to looking again every 50 ms.
    int wait = in >= 0 ? static_cast<int>(left.count())
                       : std::min<int>(50, static_cast<int>(left.count()));
    int n = ::poll(fds, pidfd >= 0 ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) return IsSet() ? Outcome::Set : Outcome::TimedOut;
    if (in >= 0 && (fds[0].revents & POLLIN)) {
      // Empties the queue, as poll would otherwise return at once every time. The descriptor is
      // non-blocking, so the loop ends when nothing is left.
      char buf[4096];
      while (::read(in, buf, sizeof buf) > 0) {
      }
    }
    // The process may have set the event just before it ended, so the file is read once more and a
    // set event wins.
    if (pidfd >= 0 && (fds[1].revents & POLLIN))
      return IsSet() ? Outcome::Set : Outcome::ProcessEnded;
  }
}

}  // namespace velmorant::platform

/*
 * Turns inotify events on registered host folders into one ordered stream of messages. Add and
 * Remove keep two tables, folder to watch descriptor and back, under a mutex, while the single
 * reading thread polls the inotify descriptor together with an eventfd that Close uses to wake it.
 * One kernel read can yield many messages, so they queue in pending_ and Next hands them out one
 * at a time before it polls again.
 */
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "internal/platform/fs/fs.h"
#include "internal/platform/notify/notify.h"

namespace velmorant::platform::notify {
namespace {

// The last two flags are conditions on adding, not events: a path that is no folder, or whose last
// part is a symbolic link, is refused by the kernel.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW;

Error errnoError(std::string_view what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

// Several kernel bits may fold into one operation, and 0 means nothing to report. IN_UNMOUNT, for
// example, gives 0 and is dropped, as the IN_IGNORED that follows it carries the news.
uint32_t opsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= kRename;
  if (mask & IN_ATTRIB) ops |= kChmod;
  return ops;
}

class InotifyHandle : public Handle {
 public:
  InotifyHandle(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~InotifyHandle() override {
    ::close(fd_);
    ::close(wake_);
  }

  Status Add(const std::string& folder) override {
    auto host = fs::HostPath(folder);
    if (!host) return Fail(host.error());
    int wd = ::inotify_add_watch(fd_, host->c_str(), kMask);
    if (wd < 0) {
      int err = errno;
      // For inotify_add_watch ENOSPC means the user's watch limit, not a full disk.
      if (err == ENOSPC) return Fail(Wrap(ErrWatchLimit, folder));
      return Fail(errnoError(folder, err));
    }
    std::lock_guard lock(mu_);
    // Adding a registered folder again gets the same descriptor from the kernel, so both entries
    // are simply rewritten.
    byWd_[wd] = folder;
    byPath_[folder] = wd;
    return Ok();
  }

  Status Remove(const std::string& folder) override {
    int wd;
    {
      std::lock_guard lock(mu_);
      auto it = byPath_.find(folder);
      if (it == byPath_.end()) return Fail(Errorf("{}: not registered", folder));
      wd = it->second;
      // Both entries go before the kernel is told. Ending a watch makes it queue an IN_IGNORED,
      // and readEvents must find no entry for it, or a wanted removal would be reported as a lost
      // watch.
      byPath_.erase(it);
      byWd_.erase(wd);
    }
    if (::inotify_rm_watch(fd_, wd) < 0) return Fail(errnoError(folder, errno));
    return Ok();
  }

  std::optional<Message> Next() override {
    while (true) {
      // Tested ahead of the queue, so messages still pending at Close are not delivered.
      if (closed_.load()) return std::nullopt;
      if (!pending_.empty()) {
        Message m = std::move(pending_.front());
        pending_.pop_front();
        return m;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Report{errnoError("poll", errno)};
      }
      // The eventfd is never read back, so once written it stays readable and each later poll
      // returns at once.
      if (fds[1].revents != 0) return std::nullopt;
      if (fds[0].revents != 0) readEvents();
    }
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);  // a full counter still wakes the reader
  }

 private:
  void readEvents() {
    // The kernel writes whole events only, so the walk below never meets half of one; the
    // alignment lets the buffer be read as inotify_event in place.
    alignas(inotify_event) char buf[64 * 1024];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) pending_.push_back(Report{errnoError("read", errno)});
      return;
    }
    std::lock_guard lock(mu_);
    bool lostReported = false;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Advanced before any continue, or a skipped event would be met forever. The name is padded:
      // "a.txt" takes 16 bytes after the 16-byte header, so the offset moves by 32.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // Handled before the table lookup because an overflow carries descriptor -1, which belongs
      // to no folder.
      if (ev->mask & IN_Q_OVERFLOW) {
        pending_.push_back(Report{Error("event queue overflowed"), Report::kOverflow});
        continue;
      }
      auto it = byWd_.find(ev->wd);
      if (it == byWd_.end()) continue;  // unregistered already
      if (ev->mask & IN_IGNORED) {
        // The kernel ended the watch (folder deleted or its file system
        // unmounted): the owner rebuilds its set.
        if (!lostReported)
          pending_.push_back(Report{Errorf("watch lost: {}", it->second), Report::kWatchLost});
        lostReported = true;
        byPath_.erase(it->second);
        byWd_.erase(it);
        continue;
      }
      uint32_t ops = opsOf(ev->mask);
      if (ops == 0) continue;
      Event e{.path = it->second, .ops = ops, .isDir = (ev->mask & IN_ISDIR) != 0};
      // Events of the folder itself have no name and keep its bare path.
      if (ev->len > 0 && ev->name[0] != '\0') e.path += "\\" + std::string(ev->name);
      pending_.push_back(std::move(e));
    }
  }

  const int fd_;
  const int wake_;
  std::atomic<bool> closed_{false};
  std::deque<Message> pending_;  // reader thread only
  std::mutex mu_;                // guards the two tables
  std::unordered_map<int, std::string> byWd_;
  std::unordered_map<std::string, int> byPath_;
};

}  // namespace

Result<std::unique_ptr<Handle>> Open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Fail(errnoError("inotify", errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return Fail(errnoError("eventfd", err));
  }
  return std::unique_ptr<Handle>(new InotifyHandle(fd, wake));
}

}  // namespace velmorant::platform::notify

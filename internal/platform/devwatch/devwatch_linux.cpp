// The inotify form of the device node watch.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "internal/logging/log.h"
#include "internal/platform/devwatch/devwatch.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/process/process.h"

namespace velmorant::devwatch {

namespace {

namespace stdfs = std::filesystem;

// Entries made, removed, renamed or changed in their owner or mode, and the
// watched folder itself removed or renamed.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The folder itself when it is there, else its nearest existing parent
// (which the watch then fails on when that is no folder).
std::string watchedFor(const std::string& folder) {
  // With only /dev present, "/dev/bus/usb" climbs over "/dev/bus" to "/dev"; a relative path with
  // no existing part climbs to the empty path, which stands for the current folder.
  stdfs::path p = stdfs::path(folder).lexically_normal();
  while (!exists(p.string()) && p.has_relative_path() && p != p.parent_path()) p = p.parent_path();
  return p.empty() ? std::string(".") : p.string();
}

}  // namespace

std::shared_ptr<NodeWatch> NodeWatch::Open(std::vector<std::string> folders, std::string what,
                                           bool subfolders) {
  return std::shared_ptr<NodeWatch>(new NodeWatch(std::move(folders), std::move(what), subfolders));
}

NodeWatch::NodeWatch(std::vector<std::string> folders, std::string what, bool subfolders)
    : folders_(std::move(folders)), what_(std::move(what)), subfolders_(subfolders) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    fail(std::string("inotify: ") + std::strerror(errno));
    return;
  }
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    fail(std::string("eventfd: ") + std::strerror(errno));
    return;
  }
  // Set without the lock, since no other thread has the object yet, and before refresh(), whose
  // fail() must be able to clear it.
  live_ = true;
  refresh();
  if (!Live()) return;
  reader_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

NodeWatch::~NodeWatch() {
  if (reader_.joinable()) {
    reader_.request_stop();
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);  // ends the reader's poll
    reader_.join();
  }
  // Closed only after the join, because the reader polls and reads these descriptors until it
  // ends.
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

bool NodeWatch::Live() const {
  std::lock_guard lock(mu_);
  return live_;
}

uint64_t NodeWatch::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

bool NodeWatch::SleepUnlessChanged(const Clock& clock, std::stop_token stop, uint64_t seen,
                                   Clock::Duration d) {
  // A stop source of its own lets a change end this sleep without touching the caller's `stop`.
  std::stop_source cut;
  std::stop_callback onStop(stop, [&cut] { cut.request_stop(); });
  {
    std::lock_guard lock(mu_);
    // Compared and registered under the same lock that changed() counts under, so a change is
    // either seen here or finds the sleeper in the list.
    if (generation_ != seen) return !stop.stop_requested();
    sleepers_.push_back(&cut);
  }
  (void)clock.SleepFor(cut.get_token(), d);  // cut short by a change or by `stop`
  {
    std::lock_guard lock(mu_);
    // `cut` lives on this stack, so its pointer must leave the list before the return.
    std::erase(sleepers_, &cut);
  }
  return !stop.stop_requested();
}

void NodeWatch::changed() {
  std::lock_guard lock(mu_);
  ++generation_;
  for (std::stop_source* s : sleepers_) s->request_stop();
}

void NodeWatch::fail(const std::string& why) {
  {
    std::lock_guard lock(mu_);
    if (failed_) return;  // logged already
    failed_ = true;
    live_ = false;
    ++generation_;  // a sleeper goes back to its timed look
    for (std::stop_source* s : sleepers_) s->request_stop();
  }
  logging::Warn("device node watch unavailable", {{"look", what_}, {"err", why}});
}

void NodeWatch::refresh() {
  std::vector<std::string> want;
  for (const std::string& f : folders_) {
    std::string w = watchedFor(f);
    want.push_back(w);
    // Sub-folders are wanted only when the folder itself is there: while /dev/bus/usb is missing
    // and `w` is /dev, the folders of /dev are of no interest.
    if (!subfolders_ || w != stdfs::path(f).lexically_normal().string()) continue;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(w, ec))
      if (hostfs::IsDirectory(e.path().string())) want.push_back(e.path().string());
  }
  std::sort(want.begin(), want.end());
  // Two missing folders can share a parent, so /dev may be wanted twice; the sorted order also
  // serves the binary search below.
  want.erase(std::unique(want.begin(), want.end()), want.end());
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (std::binary_search(want.begin(), want.end(), it->first)) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(fd_, it->second);
    it = watches_.erase(it);
  }
  for (const std::string& w : want) {
    if (std::any_of(watches_.begin(), watches_.end(), [&](const auto& e) { return e.first == w; }))
      continue;
    int wd = ::inotify_add_watch(fd_, w.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOENT) {  // gone meanwhile: its parent's event brings it back here
        changed();
        continue;
      }
      // Other errors, such as the watch limit, end the live state for good.
      fail("watch " + w + ": " + std::strerror(errno));
      return;
    }
    watches_.emplace_back(w, wd);
  }
}

void NodeWatch::readEvents() {
  alignas(struct inotify_event) char buf[16384];
  bool any = false;
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    // Also set by the kernel's queue overflow notice, which belongs to no watch, so lost events
    // still count as a change.
    any = true;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      // Events vary in length: a 16-byte header with a 16-byte name field puts the next one 32
      // bytes on.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      // A folder removed or moved away: its watch ends, and the folder is
      // looked for again below (through its parent while it is missing).
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
        std::erase_if(watches_, [&](const auto& e) {
          if (e.second != ev->wd) return false;
          // After IN_IGNORED the kernel has dropped the watch already; after a move it still
          // exists and would follow the folder to its new name.
          if (!(ev->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e.second);
          return true;
        });
    }
  }
  if (!any) return;
  // Watches first, then the wake: a sleeper that looks again does so with new folders already
  // watched, so a node made after its look is not missed.
  refresh();
  changed();
}

void NodeWatch::run(std::stop_token stop) {
  platform::NameThisThread("node watch");
  struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  // Live() is asked each round, since refresh() inside readEvents() can fail.
  while (!stop.stop_requested() && Live()) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) readEvents();
  }
}

}  // namespace velmorant::devwatch

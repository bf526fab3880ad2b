/*
 * Waits for one kind of inotify event on a path. The constructor sets the watch, so events queue
 * in the kernel from then on, and Wait reads that queue until one matches, sleeping in poll when
 * it is empty. A failed setup fails the test and leaves fd_ at -1, on which Wait returns at once.
 */
#include "internal/testing/file_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmorant::testing {

FileWatch FileWatch::Read(const std::string& hostPath) {
  return FileWatch(hostPath, IN_ACCESS, "");
}

FileWatch FileWatch::Created(const std::string& hostFolder, std::string suffix) {
  return FileWatch(hostFolder, IN_CREATE, std::move(suffix));
}

FileWatch::FileWatch(const std::string& path, uint32_t mask, std::string suffix)
    : suffix_(std::move(suffix)) {
  fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0) {
    ADD_FAILURE() << "inotify_init1: " << std::strerror(errno);
    return;
  }
  if (inotify_add_watch(fd_, path.c_str(), mask) < 0) {
    ADD_FAILURE() << "inotify_add_watch " << path << ": " << std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
FileWatch::FileWatch(FileWatch&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), suffix_(std::move(o.suffix_)), seen_(o.seen_) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWatch::Wait(std::chrono::milliseconds limit) {
  if (seen_ || fd_ < 0) return seen_;
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      const std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
      if (name.ends_with(suffix_)) return seen_ = true;
      // Records vary in length: `len` bytes of padded name follow each header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // More events may be queued than one buffer holds, so the queue is emptied before the deadline
    // counts.
    if (n > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace velmorant::testing

/*
 * Binds one or two Unix listeners and hands them to a thread that accepts connections and holds
 * them open without reading or writing. The constructor starts that thread, and the destructor
 * wakes it through a pipe, joins it, and only then closes the descriptors it polls. The connection
 * count is atomic because tests read it while the thread runs.
 */
#include "internal/testing/stuck_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace velmorant::testing {
namespace {

// A listening socket at `path` (a leading NUL: the abstract namespace).
int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict bound leaves room for a closing NUL, which the zeroed addr supplies after the copy.
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A file path counts its closing NUL in the length; an abstract name must not, because there
  // every counted byte belongs to the name.
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] ? 1 : 0));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<StuckSocket>> StuckSocket::Listen(const std::string& path) {
  int fd = listenAt(path);
  if (fd < 0) return Fail(Errorf("listen {}: {}", path, std::strerror(errno)));
  return std::unique_ptr<StuckSocket>(new StuckSocket(path, "", {fd}));
}

Result<std::unique_ptr<StuckSocket>> StuckSocket::XDisplay() {
  std::error_code ec;
  std::filesystem::create_directories("/tmp/.X11-unix", ec);
  for (int n = 600; n < 700; ++n) {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(path, ec) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec))
      continue;
    // An X client may try the abstract name before the file, so a display number is used only when
    // both could be bound.
    int abstract = listenAt(std::string(1, '\0') + path);
    if (abstract < 0) continue;  // taken by a server of another namespace
    int file = listenAt(path);
    if (file < 0) {
      ::close(abstract);
      continue;
    }
    return std::unique_ptr<StuckSocket>(
        new StuckSocket(path, ":" + std::to_string(n), {abstract, file}));
  }
  return Fail(Error("no free X display number for a stuck socket"));
}

StuckSocket::StuckSocket(std::string path, std::string display, std::vector<int> listeners)
    : path_(std::move(path)), display_(std::move(display)), listeners_(std::move(listeners)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] {
    std::vector<int> held;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
      for (int l : listeners_) fds.push_back({l, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The pipe is looked at before the listeners, so a wake-up ends the loop even while
      // connections are waiting.
      if (fds[0].revents) break;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held.push_back(c);  // read nothing, answer nothing
        ++accepted_;
      }
    }
    // Held until now so that clients do not see end of file while the object lives.
    for (int c : held) ::close(c);
  });
}

StuckSocket::~StuckSocket() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  // Joined before the listeners close, since the thread still polls and accepts on them.
  if (thread_.joinable()) thread_.join();
  for (int l : listeners_) ::close(l);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  std::error_code ec;
  // Closing a bound Unix socket leaves its file behind.
  std::filesystem::remove(path_, ec);
}

}  // namespace velmorant::testing

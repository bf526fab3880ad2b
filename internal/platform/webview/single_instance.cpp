#include "internal/platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/logging/log.h"
#include "internal/util/jsonout.h"

namespace velmorant::webview {
namespace {

constexpr size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 3000;

Error ErrnoError(std::string_view what, const std::string& path) {
  return Errorf("{} {}: {}", what, path, std::strerror(errno));
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, kIoTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (events | POLLHUP));
}

bool ReadAll(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    if (!WaitFor(fd, POLLIN)) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxMessage) return false;
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!WaitFor(fd, POLLOUT)) return false;
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<SecondInstanceData> ParseMessage(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  SecondInstanceData d;
  if (auto it = j.find("Args"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& a : *it) {
      if (!a.is_string()) return std::nullopt;
      d.args.push_back(a.get<std::string>());
    }
  }
  if (auto it = j.find("WorkingDirectory"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    d.workingDirectory = it->get<std::string>();
  }
  return d;
}

}  // namespace

Result<std::string> RuntimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != '\0')
    return std::string(x);
  std::string dir = "/tmp/velmorant-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(ErrnoError("create", dir));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return Fail(ErrnoError("stat", dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return Fail(Errorf("runtime folder {} is not private to this user", dir));
  return dir;
}

struct InstanceLock::Impl {
  int lockFd = -1;
  int listenFd = -1;
  int wakeFd = -1;
  std::string sockPath;
  Handler handler;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<SecondInstanceData> queue;
  bool stopping = false;
  std::thread listener, dispatcher;

  void Listen() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }

  void Serve(int c) {
    if (!PeerIsUs(c)) {
      logging::Warn("single instance: message from another user refused");
      return;
    }
    std::string text;
    if (!ReadAll(c, text)) return;
    std::optional<SecondInstanceData> d = ParseMessage(text);
    if (!d) return;  // not ours: dropped
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(*d));
    }
    cv.notify_one();
    (void)WriteAll(c, "\x01");  // the sender only learns that it was queued
  }

  void Dispatch() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      SecondInstanceData d = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      if (handler) handler(d);
      lock.lock();
    }
  }

  ~Impl() {
    if (wakeFd >= 0) {
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    }
    if (listener.joinable()) listener.join();
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    if (dispatcher.joinable()) dispatcher.join();
    if (listenFd >= 0) {
      unlink(sockPath.c_str());
      close(listenFd);
    }
    if (wakeFd >= 0) close(wakeFd);
    if (lockFd >= 0) close(lockFd);  // releases the flock
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::~InstanceLock() = default;

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::string& id,
                                                            Handler onMessage) {
  auto dir = RuntimeDir();
  if (!dir) return Fail(dir.error());
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(onMessage);

  const std::string lockPath = *dir + "/" + id + ".lock";
  impl->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lockFd < 0) return Fail(ErrnoError("open", lockPath));
  if (flock(impl->lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail(ErrAlreadyRunning);
    return Fail(ErrnoError("lock", lockPath));
  }

  impl->sockPath = *dir + "/" + id + ".sock";
  sockaddr_un addr{};
  if (!FillAddress(impl->sockPath, addr))
    return Fail(Errorf("socket path too long: {}", impl->sockPath));
  unlink(impl->sockPath.c_str());  // left by a holder that crashed; we hold the lock now
  impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return Fail(ErrnoError("socket", impl->sockPath));
  if (bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(impl->listenFd);
    impl->listenFd = -1;
    return Fail(ErrnoError("bind", impl->sockPath));
  }
  if (chmod(impl->sockPath.c_str(), 0600) != 0 || listen(impl->listenFd, 8) != 0)
    return Fail(ErrnoError("listen", impl->sockPath));
  impl->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (impl->wakeFd < 0) return Fail(ErrnoError("eventfd", impl->sockPath));

  Impl* p = impl.get();
  impl->listener = std::thread([p] { p->Listen(); });
  impl->dispatcher = std::thread([p] { p->Dispatch(); });
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(impl)));
}

bool SendToInstance(std::string_view id, const std::vector<std::string>& args,
                    std::string_view workingDirectory) {
  auto dir = RuntimeDir();
  if (!dir) return false;
  sockaddr_un addr{};
  if (!FillAddress(*dir + "/" + std::string(id) + ".sock", addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && PeerIsUs(fd)) {
    nlohmann::ordered_json msg;
    msg["Args"] = args;
    msg["WorkingDirectory"] = workingDirectory;
    char ack = 0;
    ok = WriteAll(fd, jsonout::Dump(msg)) && shutdown(fd, SHUT_WR) == 0 && WaitFor(fd, POLLIN) &&
         read(fd, &ack, 1) == 1 && ack == '\x01';
  }
  close(fd);
  return ok;
}

}  // namespace velmorant::webview

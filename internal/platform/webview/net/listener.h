// Internal to the framework: the connection handling its loopback servers
// share (the UI server and the return listener of a sign-in): each accepted
// connection on a thread of its own, a deadline for each request's headers
// however slowly they drip, a byte budget, and a cap on live connections.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/webview/net/http.h"
#include "internal/util/error.h"

namespace velmorant::webview::detail {

using Clock = std::chrono::steady_clock;

// Request line and headers together; the page's requests need a few hundred
// bytes.
constexpr size_t kMaxHeaderBytes = 64u << 10;
// Chunk framing around an accepted body.
constexpr size_t kBodyFraming = 64u << 10;
constexpr int kMaxRequestsPerConnection = 100;

// What one connection may cost before it is closed.
struct ListenLimits {
  // From the connection's start (or a request's first byte) to the end of
  // its headers.
  std::chrono::milliseconds headerTimeout{10000};
  // Waiting for the next request on a kept-alive connection.
  std::chrono::milliseconds idleTimeout{5000};
  // Writing any part of an answer.
  std::chrono::milliseconds writeTimeout{5000};
  size_t maxConnections = 128;
};

// One connection's socket as the HTTP library reads and writes it: every
// wait has a deadline (one for the request line and headers together, so a
// client that drips bytes is cut off however slowly it sends), reads stop at
// a byte budget, and every wait ends at once when the server stops.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, int stopFd, std::chrono::milliseconds writeTimeout)
      : fd_(fd), stopFd_(stopFd), writeTimeout_(writeTimeout) {}

  // Waits until a request's first byte is there; false on a time-out, the
  // peer's close or the server's stop.
  bool WaitForRequest(Clock::time_point deadline) {
    if (pos_ < buf_.size()) return true;
    return waitFor(POLLIN, deadline);
  }
  // From here on reads must end by `deadline` and take at most `bytes` more.
  void Limit(Clock::time_point deadline, size_t bytes) {
    deadline_ = deadline;
    budget_ = bytes;
  }

  bool is_readable() const override { return pos_ < buf_.size() || waitFor(POLLIN, deadline_); }
  bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0) return -1;
    if (pos_ == buf_.size()) {
      pos_ = 0;
      buf_.clear();
      for (;;) {
        if (!waitFor(POLLIN, deadline_)) return -1;
        char tmp[4096];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n > 0) {
          buf_.assign(tmp, static_cast<size_t>(n));
          break;
        }
        if (n == 0) return 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      }
    }
    size_t n = std::min({size, buf_.size() - pos_, budget_});
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    budget_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Polls the socket for `events` until `deadline`; false on a time-out, an
  // error or hang-up without the event, or the server's stop.
  bool waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
      int r = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60'000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) return false;
      // A hang-up or error on a read wait lets recv report the end.
      if (fds[0].revents != 0) return (fds[0].revents & events) != 0 || events == POLLIN;
    }
  }

  template <typename F>
  void address(F get, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  int stopFd_;
  std::chrono::milliseconds writeTimeout_;
  Clock::time_point deadline_ = Clock::now();
  size_t budget_ = 0;
  std::string buf_;
  size_t pos_ = 0;
};

// Runs every connection on a thread of its own (an idle or slow connection
// then never keeps a request of another waiting); threads that ended are
// joined as new ones start, the rest at shut-down.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    for (uint64_t id : ended_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
    ended_.clear();
    const uint64_t id = next_++;
    threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       std::lock_guard l(mu_);
                       ended_.push_back(id);
                     }));
  }
  void shutdown() override {
    std::map<uint64_t, std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& [id, t] : all) t.join();
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> ended_;
  uint64_t next_ = 0;
};

// One accepted connection as the server's bookkeeping sees it.
struct Connection {
  int fd = -1;
  bool trusted = false;     // a request on it carried the token
  bool busy = false;        // a request is being answered
  bool evicted = false;     // shut down to make room
  bool closeAfter = false;  // the request was refused with its body unread
  ConnectionStream* stream = nullptr;
};

// The connection whose request the current thread is serving.
extern thread_local Connection* tConnection;

// The request as our handlers read it, and their answer into the library's.
HttpRequest toRequest(const httplib::Request& req);
void toResponse(const HttpResponse& in, const httplib::Request& req, httplib::Response& out);

// The HTTP library with our connection handling: it parses and answers
// requests, we own each connection's loop, its deadlines and its budget.
class LoopbackHttp final : public httplib::Server {
 public:
  // Called on the connection's thread for each connection accepted.
  std::function<void(int fd)> serve;
  // One request on `stream`; false when the connection is to be closed.
  bool ServeOne(ConnectionStream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, nullptr);
  }
  bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }
  // The library listens with a backlog of 5: a burst of connections would
  // have the kernel drop the page's connection attempts for a second each.
  void RaiseBacklog() { (void)::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    serve(sock);
    return true;
  }
};

// The connection handling of a loopback server: each accepted connection on a
// thread of its own, its requests read one after another under a deadline
// for each request's headers (from the accept for the first), a byte budget,
// and a cap on live connections at which the oldest one that never showed
// the token and is not being answered is shut down to make room.
struct Listener {
  ListenLimits limits;
  LoopbackHttp http;
  std::thread thread;
  int port = 0;
  int stopFd = -1;  // readable once the server stops

  std::mutex connMu;
  std::list<Connection*> conns;  // oldest first

  ~Listener() {
    if (stopFd >= 0) close(stopFd);
  }

  // Prepares the library: our connection loop and thread per connection.
  // `what` names the server in errors.
  Status Prepare(std::string_view what) {
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) return Fail(Errorf("{}: eventfd: {}", what, std::strerror(errno)));
    http.new_task_queue = [] { return new ConnectionThreads(); };
    http.serve = [this](int fd) { ServeConnection(fd); };
    return Ok();
  }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  Status Listen(std::string_view what) {
    port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Fail(Errorf("{}: cannot listen on 127.0.0.1", what));
    http.RaiseBacklog();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread = std::thread([this, ended] {
      http.listen_after_bind();
      *ended = true;
    });
    // stop() does nothing until the listening loop has started, so a server
    // stopped right after Start would serve on forever: wait for the loop.
    while (!http.is_running() && !*ended) std::this_thread::yield();
    return Ok();
  }

  // Ends every connection's wait, stops accepting and joins every thread.
  void Stop() {
    uint64_t one = 1;
    if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof one);
    http.stop();
    if (thread.joinable()) thread.join();
  }

  // Counts `c` in; at the cap the oldest connection that never showed the
  // token and is not being answered is shut down to make room. False when
  // there is none: `c` is refused.
  bool Admit(Connection* c) {
    std::lock_guard lock(connMu);
    size_t live = 0;
    for (Connection* o : conns) live += o->evicted ? 0 : 1;
    if (live >= limits.maxConnections) {
      Connection* victim = nullptr;
      for (Connection* o : conns) {
        if (!o->evicted && !o->trusted && !o->busy) {
          victim = o;
          break;
        }
      }
      if (victim == nullptr) return false;
      victim->evicted = true;
      ::shutdown(victim->fd, SHUT_RDWR);  // its thread sees the end and closes it
    }
    conns.push_back(c);
    return true;
  }
  void Leave(Connection* c) {
    std::lock_guard lock(connMu);
    conns.remove(c);
  }
  void SetBusy(Connection* c, bool busy, bool trusted) {
    std::lock_guard lock(connMu);
    c->busy = busy;
    c->trusted = c->trusted || trusted;
  }

  // The loop of one connection: requests one after another, each with a
  // deadline for its headers; the first one's deadline runs from the accept.
  void ServeConnection(int fd) {
    // An answer leaves in several writes (headers, then the body). Under
    // Nagle's rule the body would wait for the page to acknowledge the
    // headers, which a client that delays its acknowledgements holds back
    // for about 40 ms.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection conn;
    conn.fd = fd;
    if (!Admit(&conn)) {
      ::close(fd);
      return;
    }
    const ListenLimits& lim = limits;
    ConnectionStream stream(fd, stopFd, lim.writeTimeout);
    conn.stream = &stream;
    tConnection = &conn;
    for (int n = 0; n < kMaxRequestsPerConnection && !http.Stopping(); ++n) {
      const auto deadline = n == 0 ? Clock::now() + lim.headerTimeout : Clock::time_point{};
      if (!stream.WaitForRequest(n == 0 ? deadline : Clock::now() + lim.idleTimeout)) break;
      stream.Limit(n == 0 ? deadline : Clock::now() + lim.headerTimeout, kMaxHeaderBytes);
      bool closed = false;
      const bool ok = http.ServeOne(stream, n + 1 == kMaxRequestsPerConnection, closed);
      SetBusy(&conn, false, false);
      if (!ok || closed || conn.closeAfter) break;
    }
    tConnection = nullptr;
    Leave(&conn);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // Refuses the request being read on the current connection: answered at
  // once and the connection closed, so an unread body is never taken for a
  // request.
  static bool Refuse(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
    res.set_header("Connection", "close");
    if (tConnection != nullptr) tConnection->closeAfter = true;
    return false;
  }
};

}  // namespace velmorant::webview::detail

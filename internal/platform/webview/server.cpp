#include "internal/platform/webview/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/return_listener.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"
#include "internal/util/numbers.h"

namespace velmorant::webview::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenHeader = "X-Velmorant-Token";
constexpr std::string_view kCallPath = "/__bridge/call";
constexpr std::string_view kEventsPath = "/__bridge/events";
constexpr size_t kMaxQueuedEvents = 4096;
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Request line and headers together; the page's requests need a few hundred
// bytes.
constexpr size_t kMaxHeaderBytes = 64u << 10;
// Chunk framing around an accepted body.
constexpr size_t kBodyFraming = 64u << 10;
constexpr int kMaxRequestsPerConnection = 100;

bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One open event stream: a queue the emitters fill and the stream's
// connection thread drains.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

class EventHub {
 public:
  std::shared_ptr<Subscriber> Subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mu_);
    if (stopped_)
      s->closed = true;
    else
      subs_.insert(s);
    return s;
  }
  void Unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mu_);
    subs_.erase(s);
  }
  void Publish(const std::string& message) {
    std::lock_guard lock(mu_);
    for (const auto& s : subs_) {
      std::lock_guard l(s->mu);
      if (s->queue.size() >= kMaxQueuedEvents) s->queue.pop_front();  // a stalled page
      s->queue.push_back(message);
      s->cv.notify_one();
    }
  }
  void CloseAll() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (const auto& s : subs_) {
      std::lock_guard l(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
    subs_.clear();
  }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<Subscriber>> subs_;
  bool stopped_ = false;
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
thread_local Connection* tConnection = nullptr;

void sendJSON(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(jsonout::Dump(body), "application/json; charset=utf-8");
}

void Forbidden(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain; charset=utf-8");
}

HttpRequest toRequest(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
  return r;
}

void toResponse(const HttpResponse& in, const httplib::Request& req, httplib::Response& out) {
  // Our responders apply byte ranges themselves; the library would apply
  // them a second time (and mishandles several ranges over a provider).
  const_cast<httplib::Request&>(req).ranges.clear();
  out.status = in.status;
  for (const auto& [k, v] : in.headers) out.set_header(k, v);
  if (!in.file) {
    if (!in.body.empty() || !in.contentType.empty()) out.set_content(in.body, in.contentType);
    return;
  }
  std::shared_ptr<const int> file = in.file->fd;
  if (!file) {
    out.status = 404;
    out.set_content("404 page not found", "text/plain; charset=utf-8");
    return;
  }
  const uint64_t base = in.file->offset;
  out.set_content_provider(static_cast<size_t>(in.file->length), in.contentType,
                           [file, base](size_t offset, size_t length, httplib::DataSink& sink) {
                             const int fd = *file;
                             char buf[64 * 1024];
                             while (length > 0) {
                               ssize_t n = pread(fd, buf, std::min(length, sizeof buf),
                                                 static_cast<off_t>(base + offset));
                               if (n <= 0) return false;
                               if (!sink.write(buf, static_cast<size_t>(n))) return false;
                               offset += static_cast<size_t>(n);
                               length -= static_cast<size_t>(n);
                             }
                             return true;
                           });
}

}  // namespace

std::string NewToken() {
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool LoopbackRequestAllowed(std::string_view host, std::string_view origin, int port) {
  const std::string p = ":" + std::to_string(port);
  if (host != "127.0.0.1" + p && host != "localhost" + p) return false;
  if (origin.empty()) return true;
  return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

namespace {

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
  Server::Limits limits;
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
    const Server::Limits& lim = limits;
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

}  // namespace

struct Server::Impl {
  Site site;
  std::string token = NewToken();
  Listener net;
  EventHub hub;

  // Runs once a request's headers are read, before its body: the Host and
  // Origin rule for everything, the token for bridge calls, and no body but
  // an accepted call's. A refused request is answered at once and its
  // connection closed, so an unread body is never taken for a request.
  bool Admitted(const httplib::Request& req, httplib::Response& res) {
    Connection* conn = tConnection;
    auto refuse = [&](int status, std::string_view text) {
      return Listener::Refuse(res, status, text);
    };
    if (!LoopbackRequestAllowed(req.get_header_value("Host"), req.get_header_value("Origin"),
                                net.port))
      return refuse(403, "forbidden");
    // Every answer goes out as it is: over loopback, compressing costs more
    // than it saves (the library's brotli, at its highest quality, spent about
    // 300 ms on the script bundle before its first byte). The library picks
    // an encoding from this header alone.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    const bool hasBody =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    bool trusted = false;
    if (req.path == kCallPath && req.method == "POST") {
      if (!sameToken(req.get_header_value(std::string(kTokenHeader).c_str()), token))
        return refuse(403, "forbidden");
      trusted = true;
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty()) {
        const std::optional<uint64_t> declared = strutil::ParseUint(length);
        if (!declared || *declared > site.limits.maxCallBody)
          return refuse(413, "request body too large");
      }
      if (hasBody && conn != nullptr)
        conn->stream->Limit(Clock::now() + site.limits.bodyTimeout,
                            site.limits.maxCallBody + kBodyFraming);
    } else {
      if (hasBody) return refuse(413, "request body not accepted");
      trusted = req.path == kEventsPath && sameToken(req.get_param_value("token"), token);
    }
    if (conn != nullptr) net.SetBusy(conn, true, trusted);
    return true;
  }

  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    if (!sameToken(req.get_header_value(std::string(kTokenHeader).c_str()), token)) {
      Forbidden(res);
      return;
    }
    Result<nlohmann::json> parsed = util::ParseJson(req.body);
    if (!parsed || !parsed->is_object() || !parsed->contains("method") ||
        !(*parsed)["method"].is_string()) {
      sendJSON(res, 400, {{"error", "invalid bridge call"}});
      return;
    }
    const nlohmann::json& call = *parsed;
    const std::string method = call["method"].get<std::string>();
    const nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::array();
    if (site.bindings == nullptr) {
      sendJSON(res, 200, {{"error", "unknown method " + method}});
      return;
    }
    Result<JSONText> r = site.bindings->CallText(method, args);
    if (!r) {
      sendJSON(res, 200, {{"error", r.error().message()}});
      return;
    }
    // {"result":<text>} in the text's own buffer, moved into the response: a
    // game list answer is a megabyte, and fresh memory costs a page fault
    // per 4 KiB on first touch.
    constexpr std::string_view kOpen = R"({"result":)";
    std::string& body = r->text;
    body.insert(0, kOpen);
    body.push_back('}');
    res.status = 200;
    res.body = std::move(body);
    res.set_header("Content-Type", "application/json; charset=utf-8");
  }

  void HandleEvents(const httplib::Request& req, httplib::Response& res) {
    if (!sameToken(req.get_param_value("token"), token)) {
      Forbidden(res);
      return;
    }
    auto sub = hub.Subscribe();
    {
      std::lock_guard lock(sub->mu);
      sub->queue.push_back(": connected\n\n");
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mu);
          if (sub->queue.empty() && !sub->closed) {
            if (!sub->cv.wait_for(lock, kKeepAlive,
                                  [&] { return !sub->queue.empty() || sub->closed; }))
              sub->queue.push_back(": keep-alive\n\n");  // finds pages that went away
          }
          if (sub->closed) {
            lock.unlock();
            sink.done();
            return true;
          }
          std::deque<std::string> batch;
          batch.swap(sub->queue);
          lock.unlock();
          for (const auto& m : batch)
            if (!sink.write(m.data(), m.size())) return false;
          return true;
        },
        [this, sub](bool) { hub.Unsubscribe(sub); });
    if (site.onPageConnected) site.onPageConnected();
  }

  void HandleSite(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") {
      const std::string path = req.path == "/" ? "/index.html" : req.path;
      for (const Asset& a : site.assets) {
        if (a.path != path) continue;
        std::string type = ContentTypeByExtension(path);
        res.set_content(std::string(a.data), type.empty() ? "application/octet-stream" : type);
        return;
      }
    }
    HttpResponse out = site.fallback ? site.fallback(toRequest(req)) : NotFound();
    toResponse(out, req, res);
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::Start(Site site) {
  auto impl = std::make_unique<Impl>();
  impl->site = std::move(site);
  Impl* p = impl.get();
  p->net.limits = p->site.limits;
  if (Status st = p->net.Prepare("ui server"); !st) return Fail(st.error());
  LoopbackHttp& http = p->net.http;
  http.set_payload_max_length(p->site.limits.maxCallBody);
  http.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
    return p->Admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  http.Post("/__bridge/call",
            [p](const httplib::Request& q, httplib::Response& r) { p->HandleCall(q, r); });
  http.Get("/__bridge/events",
           [p](const httplib::Request& q, httplib::Response& r) { p->HandleEvents(q, r); });
  auto site_handler = [p](const httplib::Request& q, httplib::Response& r) { p->HandleSite(q, r); };
  http.Get(".*", site_handler);
  http.Post(".*", site_handler);
  http.Put(".*", site_handler);
  http.Patch(".*", site_handler);
  http.Delete(".*", site_handler);
  http.Options(".*", site_handler);
  if (Status st = p->net.Listen("ui server"); !st) return Fail(st.error());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  impl_->hub.CloseAll();
  impl_->net.Stop();
}

int Server::port() const { return impl_->net.port; }

std::string Server::Address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->net.port) + "/#token=" + impl_->token;
}

void Server::Emit(std::string_view name, const nlohmann::json& payload) {
  nlohmann::ordered_json msg;
  msg["name"] = name;
  msg["payload"] = payload;
  impl_->hub.Publish("data: " + jsonout::Dump(msg) + "\n\n");
}

}  // namespace velmorant::webview::detail

namespace velmorant::webview {

struct ReturnListener::Impl {
  std::string path;
  Handler handler;
  size_t maxBody = 0;
  std::chrono::milliseconds bodyTimeout{0};
  detail::Listener net;

  // The Host must name this listener; the Origin is not asked for, since a
  // form posted back by the provider's page carries the provider's.
  bool Admitted(const httplib::Request& req, httplib::Response& res) {
    const std::string p = ":" + std::to_string(net.port);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1" + p && host != "localhost" + p)
      return detail::Listener::Refuse(res, 403, "forbidden");
    const bool hasBody =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (hasBody) {
      uint64_t declared = 0;
      const std::string length = req.get_header_value("Content-Length");
      if (req.method != "POST" || req.path != path ||
          (!length.empty() &&
           (std::from_chars(length.data(), length.data() + length.size(), declared).ec !=
                std::errc() ||
            declared > maxBody)))
        return detail::Listener::Refuse(res, 413, "request body not accepted");
      if (detail::tConnection != nullptr)
        detail::tConnection->stream->Limit(detail::Clock::now() + bodyTimeout,
                                           maxBody + detail::kBodyFraming);
    }
    if (detail::tConnection != nullptr) net.SetBusy(detail::tConnection, true, false);
    return true;
  }
};

ReturnListener::ReturnListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ReturnListener>> ReturnListener::Start(const std::string& path,
                                                              Handler handler, Limits limits) {
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->path = path;
  p->handler = std::move(handler);
  p->maxBody = limits.maxBody;
  p->bodyTimeout = limits.bodyTimeout;
  p->net.limits = detail::Server::Limits{.headerTimeout = limits.headerTimeout,
                                         .idleTimeout = limits.idleTimeout,
                                         .bodyTimeout = limits.bodyTimeout,
                                         .writeTimeout = limits.writeTimeout,
                                         .maxConnections = limits.maxConnections,
                                         .maxCallBody = limits.maxBody};
  if (Status st = p->net.Prepare("return listener"); !st) return Fail(st.error());
  httplib::Server& http = p->net.http;
  http.set_payload_max_length(limits.maxBody);
  http.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
    return p->Admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  auto route = [p](const httplib::Request& req, httplib::Response& res) {
    HttpResponse out = p->handler(detail::toRequest(req));
    detail::toResponse(out, req, res);
  };
  http.Get(path, route);
  http.Post(path, route);
  if (Status st = p->net.Listen("return listener"); !st) return Fail(st.error());
  return std::unique_ptr<ReturnListener>(new ReturnListener(std::move(impl)));
}

ReturnListener::~ReturnListener() { impl_->net.Stop(); }

int ReturnListener::port() const { return impl_->net.port; }

}  // namespace velmorant::webview

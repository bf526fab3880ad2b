#include "internal/platform/webview/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/webview/bridge.h"
#include "internal/util/jsonout.h"

namespace velmorant::webview::detail {
namespace {

constexpr std::string_view kTokenHeader = "X-Velmorant-Token";
constexpr size_t kMaxQueuedEvents = 4096;
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool SameToken(std::string_view a, std::string_view b) {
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

void SendJSON(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(jsonout::Dump(body), "application/json; charset=utf-8");
}

void Forbidden(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain; charset=utf-8");
}

HttpRequest ToRequest(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  return r;
}

void ToResponse(const HttpResponse& in, const httplib::Request& req, httplib::Response& out) {
  // Our responders apply byte ranges themselves; the library would apply
  // them a second time (and mishandles several ranges over a provider).
  const_cast<httplib::Request&>(req).ranges.clear();
  out.status = in.status;
  for (const auto& [k, v] : in.headers) out.set_header(k, v);
  if (!in.file) {
    if (!in.body.empty() || !in.contentType.empty()) out.set_content(in.body, in.contentType);
    return;
  }
  int fd = open(in.file->hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.status = 404;
    out.set_content("404 page not found", "text/plain; charset=utf-8");
    return;
  }
  const uint64_t base = in.file->offset;
  out.set_content_provider(
      static_cast<size_t>(in.file->length), in.contentType,
      [fd, base](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        while (length > 0) {
          ssize_t n =
              pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(base + offset));
          if (n <= 0) return false;
          if (!sink.write(buf, static_cast<size_t>(n))) return false;
          offset += static_cast<size_t>(n);
          length -= static_cast<size_t>(n);
        }
        return true;
      },
      [fd](bool) { close(fd); });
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

struct Server::Impl {
  Site site;
  std::string token = NewToken();
  httplib::Server http;
  EventHub hub;
  std::thread thread;
  int port = 0;

  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    if (!SameToken(req.get_header_value(std::string(kTokenHeader).c_str()), token)) {
      Forbidden(res);
      return;
    }
    nlohmann::json call = nlohmann::json::parse(req.body, nullptr, false);
    if (!call.is_object() || !call.contains("method") || !call["method"].is_string()) {
      SendJSON(res, 400, {{"error", "invalid bridge call"}});
      return;
    }
    const std::string method = call["method"].get<std::string>();
    const nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::array();
    if (site.bindings == nullptr) {
      SendJSON(res, 200, {{"error", "unknown method " + method}});
      return;
    }
    Result<nlohmann::json> r = site.bindings->Call(method, args);
    if (!r) {
      SendJSON(res, 200, {{"error", r.error().message()}});
      return;
    }
    SendJSON(res, 200, {{"result", *r}});
  }

  void HandleEvents(const httplib::Request& req, httplib::Response& res) {
    if (!SameToken(req.get_param_value("token"), token)) {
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
    HttpResponse out = site.fallback ? site.fallback(ToRequest(req)) : NotFound();
    ToResponse(out, req, res);
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::Start(Site site) {
  auto impl = std::make_unique<Impl>();
  impl->site = std::move(site);
  Impl* p = impl.get();
  httplib::Server& http = p->http;
  // Every open event stream holds one thread; leave plenty for calls.
  http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  http.set_payload_max_length(64u << 20);
  http.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
    if (LoopbackRequestAllowed(req.get_header_value("Host"), req.get_header_value("Origin"),
                               p->port))
      return httplib::Server::HandlerResponse::Unhandled;
    Forbidden(res);
    return httplib::Server::HandlerResponse::Handled;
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

  p->port = http.bind_to_any_port("127.0.0.1");
  if (p->port <= 0) return Fail(Error("ui server: cannot listen on 127.0.0.1"));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  p->thread = std::thread([p, ended] {
    p->http.listen_after_bind();
    *ended = true;
  });
  // stop() does nothing until the listening loop has started, so a server
  // stopped right after Start would serve on forever: wait for the loop.
  while (!p->http.is_running() && !*ended) std::this_thread::yield();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  impl_->hub.CloseAll();
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::Address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

void Server::Emit(std::string_view name, const nlohmann::json& payload) {
  nlohmann::ordered_json msg;
  msg["name"] = name;
  msg["payload"] = payload;
  impl_->hub.Publish("data: " + jsonout::Dump(msg) + "\n\n");
}

}  // namespace velmorant::webview::detail

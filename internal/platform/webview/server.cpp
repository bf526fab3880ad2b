/*
 * Serves the user interface over loopback HTTP: embedded assets, calls from the page into bound
 * methods, and a stream of events back to the page. Every request first passes Impl::Admitted,
 * which checks Host, Origin and body rules and marks connections that showed the token; the routes
 * then pick the call, event or site handler. Emit takes the other direction: it formats a message
 * and EventHub copies it into the queue of each open stream, which that stream's connection thread
 * drains. Shut-down closes the hub before the listener, so that waiting streams end first.
 */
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
#include "internal/platform/webview/net/listener.h"
#include "internal/util/hex.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"
#include "internal/util/numbers.h"

namespace velmorant::webview::detail {
namespace {

constexpr std::string_view kTokenHeader = "X-Velmorant-Token";
constexpr std::string_view kCallPath = "/__bridge/call";
constexpr std::string_view kEventsPath = "/__bridge/events";
// Bounds the memory one stream can hold: when 4096 messages wait, the next one pushes out the
// oldest.
constexpr size_t kMaxQueuedEvents = 4096;
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Differences are gathered over the whole length instead of stopping at the first mismatch, so the
// time taken does not tell how many leading characters were right. An empty token matches nothing,
// which also covers a missing header or parameter.
bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The event streams' types are members of Server::Impl, so they live in the
// package's own namespace rather than a file-local one.

// One open event stream: a queue the emitters fill and the stream's
// connection thread drains.
struct Subscriber {
  // Guards queue and closed; cv is signalled whenever either changes while the stream may be
  // waiting.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

// Fans each message out to the open streams. The lock order is the hub's mutex first, then a
// subscriber's; a stream's thread must not call the hub while it holds its own subscriber's lock.
class EventHub {
 public:
  std::shared_ptr<Subscriber> Subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mu_);
    // A stream opened after CloseAll starts out closed and ends on its first turn; otherwise
    // nothing would ever wake it to finish.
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
      // Set under the subscriber's lock, so a stream between testing the flag and going to sleep
      // cannot miss the wake-up.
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

namespace {

void sendJSON(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(jsonout::Dump(body), "application/json; charset=utf-8");
}

void Forbidden(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain; charset=utf-8");
}

}  // namespace

// Draws 32 bytes from the kernel's random source, which hex encoding turns into 64 characters. A
// short read advances the position and an interrupted one leaves it, so the loop continues with
// what is still needed.
std::string NewToken() {
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return util::HexEncode(std::span<const unsigned char>(raw));
}

// The port is part of the comparison: with port 4321, "localhost:4321" passes while "localhost"
// alone does not. An absent Origin is accepted because browsers leave it out of ordinary
// navigations and same-origin GETs; when present it must be one of this server's own two origins.
bool LoopbackRequestAllowed(std::string_view host, std::string_view origin, int port) {
  const std::string p = ":" + std::to_string(port);
  if (host != "127.0.0.1" + p && host != "localhost" + p) return false;
  if (origin.empty()) return true;
  return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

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
    // Once set on a connection this sticks for its lifetime and exempts it from being shut down
    // when room is needed.
    bool trusted = false;
    if (req.path == kCallPath && req.method == "POST") {
      if (!sameToken(req.get_header_value(std::string(kTokenHeader).c_str()), token))
        return refuse(403, "forbidden");
      trusted = true;
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty()) {
        // Judged from the declared length, so an oversized call is refused before any of its body
        // is read. A chunked body declares none and is held by the budget below.
        const std::optional<uint64_t> declared = strutil::ParseUint(length);
        if (!declared || *declared > site.limits.maxCallBody)
          return refuse(413, "request body too large");
      }
      // Until here the header deadline and budget apply; the body gets fresh ones, with room for
      // chunk framing on top of the payload.
      if (hasBody && conn != nullptr)
        conn->stream->Limit(Clock::now() + site.limits.bodyTimeout,
                            site.limits.maxCallBody + kBodyFraming);
    } else {
      if (hasBody) return refuse(413, "request body not accepted");
      // The event stream's token comes in the query because a browser's EventSource cannot set
      // request headers. A wrong one is not refused here, it only leaves the connection unmarked;
      // HandleEvents answers it with 403.
      trusted = req.path == kEventsPath && sameToken(req.get_param_value("token"), token);
    }
    // ServeConnection clears the busy mark after the answer is finished, so a long event stream
    // counts as busy for as long as it runs.
    if (conn != nullptr) net.SetBusy(conn, true, trusted);
    return true;
  }

  // Answers one bridge call. Malformed requests get 400, while a well-formed call that fails gets
  // 200 with an "error" member, so the page can tell a failed method from a broken request.
  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    if (!sameToken(req.get_header_value(std::string(kTokenHeader).c_str()), token)) {
      Forbidden(res);
      return;
    }
    Result<nlohmann::json> parsed = util::ParseJson(req.body);
    // Arguments, when given, are a list: anything else is not taken as none.
    if (!parsed || !parsed->is_object() || !parsed->contains("method") ||
        !(*parsed)["method"].is_string() ||
        (parsed->contains("args") && !(*parsed)["args"].is_array())) {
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
    if (!r && Is(r.error(), ErrInvalidCall)) {
      sendJSON(res, 400, {{"error", ErrInvalidCall.message()}});
      return;
    }
    if (!r) {
      sendJSON(res, 200, {{"error", r.error().message()}});
      return;
    }
    // {"result":<text>} in the text's own buffer, moved into the response: a
    // game list answer is a megabyte, and fresh memory costs a page fault
    // per 4 KiB on first touch.
    constexpr std::string_view kOpen = R"({"result":)";
    // The text is spliced in without being parsed, so it must already be one complete JSON value:
    // [1,2] becomes {"result":[1,2]}.
    std::string& body = r->text;
    body.insert(0, kOpen);
    body.push_back('}');
    res.status = 200;
    res.body = std::move(body);
    res.set_header("Content-Type", "application/json; charset=utf-8");
  }

  // Opens an event stream. The library calls the provider repeatedly on this connection's thread;
  // each turn waits for messages and writes what has gathered, until the subscriber is closed or a
  // write fails.
  void HandleEvents(const httplib::Request& req, httplib::Response& res) {
    if (!sameToken(req.get_param_value("token"), token)) {
      Forbidden(res);
      return;
    }
    auto sub = hub.Subscribe();
    {
      std::lock_guard lock(sub->mu);
      // Gives the first turn something to write, so the page sees the stream open at once. Lines
      // that start with a colon are comments in the event-stream format and raise no event.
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
          // Tested before the queue is taken, so messages still waiting at shut-down are dropped.
          if (sub->closed) {
            lock.unlock();
            sink.done();
            return true;
          }
          // Taking the whole queue lets the writes run without the lock; a slow page then never
          // blocks Publish, which holds the hub's lock while it visits every stream.
          std::deque<std::string> batch;
          batch.swap(sub->queue);
          lock.unlock();
          for (const auto& m : batch)
            if (!sink.write(m.data(), m.size())) return false;
          return true;
        },
        [this, sub](bool) { hub.Unsubscribe(sub); });
    // The subscription exists by now, so events emitted from this callback are queued and reach
    // the new page.
    if (site.onPageConnected) site.onPageConnected();
  }

  // Embedded assets are matched by exact path and win over the fallback, but only for GET and
  // HEAD; any other method, or a path with no asset, goes to the fallback.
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
  p->net.limits = ListenLimits{.headerTimeout = p->site.limits.headerTimeout,
                               .idleTimeout = p->site.limits.idleTimeout,
                               .writeTimeout = p->site.limits.writeTimeout,
                               .maxConnections = p->site.limits.maxConnections};
  if (Status st = p->net.Prepare("ui server"); !st) return Fail(st.error());
  LoopbackHttp& http = p->net.http;
  http.set_payload_max_length(p->site.limits.maxCallBody);
  http.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
    return p->Admitted(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  // The library tries patterns in the order they were added, so the bridge routes must come before
  // the catch-all ones.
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
  // Stopping the listener wakes socket waits but not a stream sleeping on its condition variable;
  // without this the join could last until the next keep-alive.
  impl_->hub.CloseAll();
  impl_->net.Stop();
}

int Server::port() const { return impl_->net.port; }

// The token sits in the fragment, which browsers do not send in requests, so the page's script has
// to read it and pass it on.
std::string Server::Address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->net.port) + "/#token=" + impl_->token;
}

// Each message is one event-stream frame closed by a blank line, such as data:
// {"name":"tick","payload":1}. The dump must stay on a single line, because a raw line break would
// end the data field early.
void Server::Emit(std::string_view name, const nlohmann::json& payload) {
  nlohmann::ordered_json msg;
  msg["name"] = name;
  msg["payload"] = payload;
  impl_->hub.Publish("data: " + jsonout::Dump(msg) + "\n\n");
}

}  // namespace velmorant::webview::detail

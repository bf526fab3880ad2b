// Internal to the framework: the loopback HTTP server that serves the site
// and carries the bridge. Run (host.cpp) owns one; tests use Run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/platform/webview/webview.h"
#include "internal/util/error.h"

namespace velmorant::webview::detail {

// A new random token: 64 lower-case hex characters from the kernel's
// random source.
std::string NewToken();

// Whether `host` (a Host header) and `origin` (an Origin header, "" when
// absent) name this loopback server on `port`.
bool LoopbackRequestAllowed(std::string_view host, std::string_view origin, int port);

class Server {
 public:
  // What one connection may cost before it is closed. A connection holds a
  // thread of its own, so a slow or idle one never delays another; the cap
  // closes the oldest connection that has not shown the token when it is
  // reached.
  struct Limits {
    // From the connection's start (or a request's first byte) to the end of
    // its headers.
    std::chrono::milliseconds headerTimeout{10000};
    // Waiting for the next request on a kept-alive connection.
    std::chrono::milliseconds idleTimeout{5000};
    // Reading an accepted bridge call's body; writing any part of an answer.
    std::chrono::milliseconds bodyTimeout{10000};
    std::chrono::milliseconds writeTimeout{5000};
    size_t maxConnections = 128;
    size_t maxCallBody = 1u << 20;  // a call's arguments are small records
  };
  struct Site {
    std::vector<Asset> assets;
    FallbackHandler fallback;
    const Bindings* bindings = nullptr;
    std::function<void()> onPageConnected;  // an event stream opened
    Limits limits;
  };

  // Binds 127.0.0.1 on a free port and starts serving, one thread per
  // connection. Every request is judged by its headers before any body is
  // read: a wrong Host or Origin, or a bridge call without the token, gets
  // 403; a body anywhere but on an accepted call, or one over
  // `limits.maxCallBody`, gets 413; the connection is then closed.
  static Result<std::unique_ptr<Server>> Start(Site site);
  ~Server();  // stops serving and ends every event stream

  int port() const;
  // "http://127.0.0.1:<port>/#token=<token>"
  std::string Address() const;
  // Queues `message` on every open event stream.
  void Emit(std::string_view name, const nlohmann::json& payload);

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorant::webview::detail

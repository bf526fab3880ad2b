// Internal to the framework: the loopback HTTP server that serves the site
// and carries the bridge. Run (host.cpp) owns one; tests use Run.
#pragma once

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
  struct Site {
    std::vector<Asset> assets;
    FallbackHandler fallback;
    const Bindings* bindings = nullptr;
    std::function<void()> onPageConnected;  // an event stream opened
  };

  // Binds 127.0.0.1 on a free port and starts serving on threads of its own.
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

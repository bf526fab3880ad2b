// A loopback listener for a browser's return to this program: the redirect
// that ends a sign-in in the system browser. It serves one route on
// 127.0.0.1 at a port the system picks, with the UI server's connection
// handling: every connection on a thread of its own, a deadline for each
// request's headers however slowly they drip, a byte budget, and a cap at
// which the oldest connection not being answered is closed, so that idle or
// dripping connections never keep the browser's return waiting.
//
//   auto l = webview::ReturnListener::Start("/cb", [](const webview::HttpRequest& r) {
//     return webview::HttpResponse{.contentType = "text/html", .body = "Done"};
//   });
//   std::string back = "http://127.0.0.1:" + std::to_string((*l)->port()) + "/cb";
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "internal/platform/webview/net/http.h"
#include "internal/util/error.h"

namespace velmorant::webview {

class ReturnListener {
 public:
  struct Limits {
    std::chrono::milliseconds headerTimeout{10000};  // from the accept to the end of the headers
    std::chrono::milliseconds idleTimeout{5000};     // for a kept-alive connection's next request
    std::chrono::milliseconds bodyTimeout{10000};    // reading a form body
    std::chrono::milliseconds writeTimeout{5000};
    size_t maxConnections = 64;
    size_t maxBody = 64u << 10;  // a form the provider's page posts back
  };
  // The route's answer; called on the connection's thread, once per GET or
  // POST of `path` whose Host names this listener. The request's `params`
  // hold the query and a posted form's fields.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binds 127.0.0.1 on a free port and serves until destroyed. Other paths
  // get 404, a wrong Host 403, a body anywhere but on a POST of the route
  // (or one over `maxBody`) 413. Fails with "return listener: cannot listen
  // on 127.0.0.1".
  static Result<std::unique_ptr<ReturnListener>> Start(const std::string& path, Handler handler,
                                                       Limits limits);
  static Result<std::unique_ptr<ReturnListener>> Start(const std::string& path, Handler handler) {
    return Start(path, std::move(handler), Limits{});
  }
  // Stops serving: every connection's wait ends and its thread is joined.
  ~ReturnListener();
  ReturnListener(const ReturnListener&) = delete;
  ReturnListener& operator=(const ReturnListener&) = delete;

  int port() const;

 private:
  struct Impl;
  explicit ReturnListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorant::webview

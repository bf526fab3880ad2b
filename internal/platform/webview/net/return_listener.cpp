/*
 * Implements a one-route loopback server on top of the shared connection handling. Start fills the
 * Impl, installs the admission check and the GET and POST routes, and only then begins to listen.
 * Each request passes Admitted once its headers are read; an accepted one is converted, given to
 * the handler on the connection's thread, and its answer converted back. The port is known only
 * after Listen, and Admitted compares the Host with it.
 */
#include "internal/platform/webview/net/return_listener.h"

#include <charconv>

#include "internal/platform/webview/net/listener.h"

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
    // A Content-Length of exactly "0" counts as no body, so such a request passes on any path.
    const bool hasBody =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (hasBody) {
      // Stays 0 when no length is declared, as with a chunked body; the read budget and the
      // library's payload limit then bound what arrives.
      uint64_t declared = 0;
      const std::string length = req.get_header_value("Content-Length");
      if (req.method != "POST" || req.path != path ||
          (!length.empty() &&
           (std::from_chars(length.data(), length.data() + length.size(), declared).ec !=
                std::errc() ||
            declared > maxBody)))
        return detail::Listener::Refuse(res, 413, "request body not accepted");
      // Replaces the header deadline and budget before the body is read. With the default limits
      // this allows 65536 + 65536 = 131072 bytes.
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
  // The callbacks keep this raw pointer; it stays valid because moving the unique_ptr later does
  // not move the Impl.
  Impl* p = impl.get();
  p->path = path;
  p->handler = std::move(handler);
  p->maxBody = limits.maxBody;
  p->bodyTimeout = limits.bodyTimeout;
  p->net.limits = detail::ListenLimits{.headerTimeout = limits.headerTimeout,
                                       .idleTimeout = limits.idleTimeout,
                                       .writeTimeout = limits.writeTimeout,
                                       .maxConnections = limits.maxConnections};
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

// Must finish before impl_ is released, since the connection threads use the Impl through raw
// pointers.
ReturnListener::~ReturnListener() { impl_->net.Stop(); }

int ReturnListener::port() const { return impl_->net.port; }

}  // namespace velmorant::webview

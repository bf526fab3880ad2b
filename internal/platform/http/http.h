// Package http: the program's one HTTP client for web services (stores, art,
// releases). It sends one request at a time per call on libcurl with an
// overall time-out, a cap on every body it reads, redirects limited in number
// and to http/https, and cancellation through a Context. Error texts never
// hold the request's address or headers, so a key in a query or a bearer
// token cannot leak into a log or the front end.
//
//   http::Client hc({.timeout = std::chrono::seconds(30)});
//   http::Request req = http::Request::Get("https://api.example/v1/list");
//   req.headers.emplace_back("Authorization", "Bearer " + token);
//   Result<http::Response> res = hc.Do(ctx, req);
//   if (!res) return Fail(res.error());   // transport failure
//   if (res->status != 200) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::http {

// The request outlived the client's overall time-out.
inline const Error ErrTimeout = Error::Sentinel("request timed out");

// A body sink returned false; the transfer was stopped.
inline const Error ErrBodyRefused = Error::Sentinel("request failed: body not accepted");
// The server's certificate was not the pinned one (Options::pinnedCertDER):
// the handshake was aborted before any request byte left.
inline const Error ErrPinMismatch =
    Error::Sentinel("server certificate does not match the pinned one");

// Whether a failure of Client::Do means that the host gave no answer at the
// network level: its name did not resolve, it could not be reached or
// refused the connection, or a time-out (the connect time-out or the overall
// one) passed before any HTTP status came. An answer with any status, a
// cancelled context and a refused request are not such failures.
bool NoAnswer(const Error& err);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;   // http:// or https:// only
  Headers headers;   // sent as given, in order
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  // Most body bytes to read; 0 takes the client's limit. A longer body is
  // cut at the limit (Response::truncated).
  std::size_t maxBody = 0;
  // When set, the body of the final answer goes here chunk by chunk instead
  // of into Response::body (still cut at the limit). Returning false stops the
  // transfer: Do then fails with ErrBodyRefused.
  std::function<bool(std::string_view)> sink;

  static Request Get(std::string url);
  // A POST with the given body and Content-Type.
  static Request Post(std::string url, std::string body, std::string_view contentType);
};

struct Response {
  int status = 0;
  Headers headers;         // of the final answer, after redirects
  std::string body;        // at most the limit
  bool truncated = false;  // the server sent more than the limit
  std::string reason;      // the status line's reason phrase ("Not Found"), may be empty

  // The status as "404 Not Found" (the code alone when no reason came).
  std::string StatusLine() const;

  // The first header named `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

struct Options {
  // Whole request, from connect to the last body byte, redirects included.
  std::chrono::milliseconds timeout{30000};
  // Name resolution and connection to the host (TLS handshake included),
  // within the overall time-out; 0 leaves only the overall one.
  std::chrono::milliseconds connectTimeout{0};
  // A stalled transfer ends: when fewer than `lowSpeedBytes` a second arrive
  // for the whole `lowSpeedWindow`, the request fails as timed out. A zero
  // window (the default) leaves only the overall time-out.
  std::size_t lowSpeedBytes = 1024;
  std::chrono::seconds lowSpeedWindow{0};
  // Default limit for a body (8 MiB).
  std::size_t maxBody = 8u << 20;
  // Redirects followed; 0 answers a redirect as it is.
  int maxRedirects = 5;
  std::string userAgent = "Velmorant";
  // When not empty: the DER bytes of the one certificate an https server
  // may present as its leaf. The ordinary chain and host-name checks are
  // replaced by this comparison; another leaf (or none) aborts the
  // handshake with ErrPinMismatch, so nothing of the request (headers, a
  // login) is sent to it.
  std::string pinnedCertDER;
};

class Client {
 public:
  explicit Client(Options opts = {}) : opts_(std::move(opts)) {}

  // Sends `req` and reads the answer. Blocks; thread-safe (every call has its
  // own transfer). Any HTTP status is a success: judging it is the caller's
  // work. Fails with ErrCanceled / ErrDeadlineExceeded (wrapped) when `ctx`
  // ends first, ErrTimeout on the overall time-out, "unsupported scheme" for
  // an address that is not http/https, and "request failed: <libcurl's
  // reason>" for other transport faults; never with the address or headers.
  // NoAnswer tells the failures where the host gave no answer at all.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const Options& options() const { return opts_; }

 private:
  Options opts_;
};

// Opens a TLS connection to `host`:`port` without checking the certificate
// and returns the DER bytes of the leaf the server presented; only for
// pinning a self-signed local server on first contact. Fails with "connect:
// <reason>" (no connection or handshake within `timeout`) or ErrNoCertificate.
inline const Error ErrNoCertificate = Error::Sentinel("server presented no certificate");
Result<std::string> PeerCertificate(const std::string& host, int port,
                                    std::chrono::milliseconds timeout);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~),
// for query values and form fields.
std::string Escape(std::string_view s);

// "a=1&b=2" with names and values escaped, in the given order: the body of an
// application/x-www-form-urlencoded POST or a query string.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace velmorant::http

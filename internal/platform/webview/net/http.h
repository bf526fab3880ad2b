// The small HTTP model the framework hands to fallback handlers, and the
// static-file responder they answer with (content type by extension, one byte
// range, conditional requests by modification time).
//
//   webview::FallbackHandler h = [dir](const webview::HttpRequest& req) {
//     if (!req.path.starts_with("/files/")) return webview::NotFound();
//     return webview::ServeFile(req, dir + "/" + req.path.substr(7));
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorant::webview {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;
  // The query's fields and a posted form's, decoded, in order.
  std::vector<std::pair<std::string, std::string>> params;

  // The first header named `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// A body read from an open host file, `length` bytes from `offset`. The
// descriptor is closed when the last copy of the body goes.
struct FileBody {
  std::shared_ptr<const int> fd;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              // used when `file` is empty
  std::optional<FileBody> file;  // streamed from disk
};

using FallbackHandler = std::function<HttpResponse(const HttpRequest&)>;

// An embedded file of the site.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view data;
};

// 404 with the body "404 page not found" (text/plain).
HttpResponse NotFound();

// The content type for a file name by its extension ("" when unknown).
std::string ContentTypeByExtension(std::string_view name);

// Serves the host file `hostPath` for `req`: 404 when it is missing or not a
// regular file; 304 when If-Modified-Since is at or after its modification
// time; 206 with Content-Range for one satisfiable byte range, 416 for an
// unsatisfiable one (several ranges are answered whole); otherwise 200. The
// content type comes from the extension, else from the first bytes.
HttpResponse ServeFile(const HttpRequest& req, const std::string& hostPath);
// The same for a file the caller opened (`fd`, duplicated: the caller keeps
// its own), whose name `name` gives the content type. Never opens a path, so
// it serves exactly the file the caller checked.
HttpResponse ServeOpenFile(const HttpRequest& req, int fd, std::string_view name);

}  // namespace velmorant::webview

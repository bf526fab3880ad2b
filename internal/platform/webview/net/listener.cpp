/*
 * Translates between the HTTP library's types and the small request and response model that
 * handlers use, and defines the per-thread pointer to the connection being served. A route handler
 * passes its request through toRequest, and its answer goes back through toResponse, either as
 * text in memory or as a provider that streams an open file.
 */
#include "internal/platform/webview/net/listener.h"

namespace velmorant::webview::detail {

thread_local Connection* tConnection = nullptr;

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
  // The provider's capture of this pointer keeps the descriptor open until the library drops the
  // provider, after the handler has returned.
  std::shared_ptr<const int> file = in.file->fd;
  if (!file) {
    out.status = 404;
    out.set_content("404 page not found", "text/plain; charset=utf-8");
    return;
  }
  const uint64_t base = in.file->offset;
  // The library counts offsets from the start of the body, so base is added: a body of 200 bytes
  // from offset 100 starts reading at file byte 100.
  out.set_content_provider(static_cast<size_t>(in.file->length), in.contentType,
                           [file, base](size_t offset, size_t length, httplib::DataSink& sink) {
                             const int fd = *file;
                             char buf[64 * 1024];
                             while (length > 0) {
                               ssize_t n = pread(fd, buf, std::min(length, sizeof buf),
                                                 static_cast<off_t>(base + offset));
                               // Zero means the file ended before the announced length, so the
                               // transfer is aborted.
                               if (n <= 0) return false;
                               if (!sink.write(buf, static_cast<size_t>(n))) return false;
                               offset += static_cast<size_t>(n);
                               length -= static_cast<size_t>(n);
                             }
                             return true;
                           });
}

}  // namespace velmorant::webview::detail

/*
 * Answers a request with a file, without loading the file into memory: the body is a descriptor
 * with an offset and a length. ServeFile opens a path and passes it to ServeOpenFile, which
 * accepts regular files only and then settles the 304 answer, the content type and the range, in
 * that order. The response owns a duplicate of the descriptor, so the caller keeps its own and
 * closes it. The type comes from the name, and from the first bytes only when the name does not
 * tell.
 */
#include "internal/platform/webview/net/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "internal/util/numbers.h"

namespace velmorant::webview {
namespace {

// The sizes are compared first because std::equal is given no end for `b`. The casts matter too:
// std::tolower is undefined for a negative char.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The names come from fixed tables, so the locale cannot change them; time 0 gives "Thu, 01 Jan
// 1970 00:00:00 GMT".
std::string hTTPDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
           kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Unix seconds of an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<time_t> parseHTTPDate(const std::string& s) {
  struct tm tm {};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the date invalid. timegm then reads the fields as UTC, where
  // mktime would apply the local zone.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

struct Range {
  uint64_t offset, length;
};
enum class RangeKind { None, One, Unsatisfiable };

// One "bytes=a-b" / "bytes=a-" / "bytes=-n" range over a file of `size`
// bytes. Several ranges or a malformed header count as none (whole file).
RangeKind parseRange(std::string_view h, uint64_t size, Range& out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!h.starts_with(kPrefix)) return RangeKind::None;
  h.remove_prefix(kPrefix.size());
  if (h.find(',') != std::string_view::npos) return RangeKind::None;
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return RangeKind::None;
  std::string_view first = h.substr(0, dash), last = h.substr(dash + 1);
  // A suffix range counts from the end: for 1000 bytes, "bytes=-200" gives offset 800 and length
  // 200, and "bytes=-5000" is cut to the whole file.
  if (first.empty()) {
    auto n = strutil::ParseUint(last);
    if (!n) return RangeKind::None;
    if (*n == 0 || size == 0) return RangeKind::Unsatisfiable;
    uint64_t len = std::min(*n, size);
    out = {size - len, len};
    return RangeKind::One;
  }
  auto a = strutil::ParseUint(first);
  if (!a) return RangeKind::None;
  // The last byte is inclusive and cut to the file: "bytes=900-2000" of 1000 bytes ends at 999 and
  // has length 100. The test for size 0 keeps the subtraction from wrapping.
  uint64_t b = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    auto parsed = strutil::ParseUint(last);
    if (!parsed || *parsed < *a) return RangeKind::None;
    b = std::min(*parsed, b);
  }
  // Past this check `b` is at least `a`, so the length below cannot wrap. An empty file fails it
  // for any start.
  if (*a >= size) return RangeKind::Unsatisfiable;
  out = {*a, b - *a + 1};
  return RangeKind::One;
}

// Guesses a type from up to 512 leading bytes. pread leaves the file offset alone, and an empty or
// unreadable file counts as plain text.
std::string sniff(int fd) {
  unsigned char buf[512];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return "text/plain; charset=utf-8";
  std::string_view s(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  if (s.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (s.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (s.starts_with("GIF87a") || s.starts_with("GIF89a")) return "image/gif";
  // The four bytes after "RIFF" hold a length, so the format name is at offset 8; in MP4 the box
  // size comes first and "ftyp" is at offset 4.
  if (s.size() >= 12 && s.starts_with("RIFF") && s.substr(8, 4) == "WEBP") return "image/webp";
  if (s.size() >= 8 && s.substr(4, 4) == "ftyp") return "video/mp4";
  if (s.starts_with("\x1a\x45\xdf\xa3")) return "video/webm";
  bool text = std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 counts as text; a NUL or another control character makes
    // the file binary.
    return u >= 0x20 || u == '\n' || u == '\r' || u == '\t';
  });
  return text ? "text/plain; charset=utf-8" : "application/octet-stream";
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  // The first match wins, and a missing header looks the same as an empty one.
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

HttpResponse NotFound() {
  HttpResponse r;
  r.status = 404;
  r.contentType = "text/plain; charset=utf-8";
  r.body = "404 page not found";
  return r;
}

std::string ContentTypeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  return "";
}

HttpResponse ServeFile(const HttpRequest& req, const std::string& hostPath) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; ServeOpenFile then
  // refuses it as not a regular file.
  int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NotFound();
  // The added slash means rfind finds one even in a bare name: "a.png" becomes "/a.png" and yields
  // "a.png".
  std::string slash = "/" + hostPath;
  HttpResponse r = ServeOpenFile(req, fd, slash.substr(slash.rfind('/') + 1));
  close(fd);
  return r;
}

HttpResponse ServeOpenFile(const HttpRequest& req, int fd, std::string_view name) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return NotFound();
  const auto size = static_cast<uint64_t>(st.st_size);

  HttpResponse r;
  r.headers.emplace_back("Last-Modified", hTTPDate(st.st_mtime));
  r.headers.emplace_back("Accept-Ranges", "bytes");

  if (req.method == "GET" || req.method == "HEAD") {
    std::string ims = req.Header("If-Modified-Since");
    // Both times are whole seconds, so a client that sends back our Last-Modified gets 304. A date
    // that does not parse is ignored.
    if (auto t = ims.empty() ? std::nullopt : parseHTTPDate(ims); t && st.st_mtime <= *t) {
      r.status = 304;
      return r;
    }
  }

  r.contentType = ContentTypeByExtension(name);
  if (r.contentType.empty()) r.contentType = sniff(fd);

  Range range{0, size};
  switch (parseRange(req.Header("Range"), size, range)) {
    case RangeKind::Unsatisfiable:
      r.status = 416;
      r.contentType = "text/plain; charset=utf-8";
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      r.body = "invalid range: failed to overlap";
      return r;
    case RangeKind::One:
      r.status = 206;
      // The header names the last byte, not the length: offset 900 and length 100 of 1000 give
      // "bytes 900-999/1000".
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                                  std::to_string(range.offset + range.length - 1) +
                                                  "/" + std::to_string(size));
      break;
    case RangeKind::None:
      range = {0, size};
      break;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return NotFound();
  // The deleter closes the duplicate when the last copy of the body is gone, which may be long
  // after this returns.
  r.file = FileBody{std::shared_ptr<const int>(new int(own),
                                               [](const int* p) {
                                                 close(*p);
                                                 delete p;
                                               }),
                    range.offset, range.length};
  return r;
}

}  // namespace velmorant::webview

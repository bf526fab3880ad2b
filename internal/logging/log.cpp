/*
 * Formats log entries and hands them to one process-wide handler. Log takes its own reference to
 * the current handler under a lock and releases the lock before the handler runs, so a slow write
 * does not hold up SetDefault. Text goes to standard error until another handler is installed;
 * JSON lines go to up to two descriptors, and Capture keeps lines in memory until it puts the
 * previous handler back. Each handler builds its line first and takes its own lock just to write
 * or store it.
 */
#include "internal/logging/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "internal/util/jsonout.h"

namespace velmorant::logging {
namespace {

// Writes all of `s` with as few write(2) calls as the kernel allows; a line
// fits in one call for regular files opened with O_APPEND.
bool writeAll(int fd, std::string_view s) {
  // A short write leaves the rest for the next round: if 60 of 100 bytes are taken, the last 40
  // follow. A call interrupted by a signal is repeated; on other errors errno is left for the
  // caller to report.
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Bool needs its own branch ahead of the last one, where std::to_string would turn true into 1.
// Only the two integer types reach that last branch.
void appendValue(std::string& out, const Attr::Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          out += "null";
        else if constexpr (std::is_same_v<T, std::string>)
          jsonout::AppendString(out, x, false);
        else if constexpr (std::is_same_v<T, bool>)
          out += x ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>)
          jsonout::AppendDouble(out, x);
        else
          out += std::to_string(x);
      },
      v);
}

std::string rfc3339Nano(int64_t unixNanos) {
  time_t secs = static_cast<time_t>(unixNanos / 1'000'000'000);
  int64_t frac = unixNanos % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 must be shifted to a positive fraction: -1
  // gives 0 s and -1 ns, then -1 s and 999999999 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (frac != 0) {
    char f[16];
    // Nine digits with leading zeros, then the trailing zeros go: 120000000 becomes .12 and 5000
    // becomes .000005. As the fraction is not 0, the trimming stops at a digit.
    snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char z[32];
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that hours and minutes both print as positive: -12600 s gives
    // -03:30.
    off = off < 0 ? -off : off;
    snprintf(z, sizeof z, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += z;
  }
  return out;
}

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The built-in form used until Setup: "2006/01/02 15:04:05 INFO msg k=v".
class TextHandler : public Handler {
 public:
  bool Enabled(Level level) const override { return level >= Level::Info; }
  void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) override {
    time_t secs = time(nullptr);
    struct tm tm {};
    localtime_r(&secs, &tm);
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string line(buf, n);
    line += LevelName(level);
    line += ' ';
    line += msg;
    for (const auto& a : attrs) {
      line += ' ';
      line += a.key;
      line += '=';
      if (auto* s = std::get_if<std::string>(&a.value)) {
        // Empty text prints as k="", the text a b as k="a b", and x as k=x.
        bool quote = s->empty() || s->find_first_of(" \"=") != std::string::npos;
        if (quote)
          jsonout::AppendString(line, *s, false);
        else
          line += *s;
      } else {
        appendValue(line, a.value);
      }
    }
    line += '\n';
    std::lock_guard lock(mu_);
    (void)writeAll(STDERR_FILENO, line);  // nowhere to report a broken stderr
  }

 private:
  std::mutex mu_;
};

// Never destroyed, like the handler they guard: a thread that logs while the
// process exits must still find both.
std::mutex& handlerMu() {
  static std::mutex* const mu = new std::mutex;
  return *mu;
}
// The caller must hold handlerMu, as this hands out the shared pointer itself and not a copy.
std::shared_ptr<Handler>& current() {
  static auto* const h = new std::shared_ptr<Handler>(std::make_shared<TextHandler>());
  return *h;
}

}  // namespace

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string FormatJSONLine(int64_t unixNanos, Level level, std::string_view msg,
                           const std::vector<Attr>& attrs) {
  std::string line;
  line.reserve(96 + msg.size() + attrs.size() * 24);
  line += "{\"time\":";
  jsonout::AppendString(line, rfc3339Nano(unixNanos), false);
  line += ",\"level\":\"";
  line += LevelName(level);
  line += "\",\"msg\":";
  jsonout::AppendString(line, msg, false);
  for (const auto& a : attrs) {
    line += ',';
    jsonout::AppendString(line, a.key, false);
    line += ':';
    appendValue(line, a.value);
  }
  line += "}\n";
  return line;
}

std::shared_ptr<Handler> SetDefault(std::shared_ptr<Handler> h) {
  std::lock_guard lock(handlerMu());
  // After the swap h holds the old handler, which goes back to the caller; if that was the last
  // reference, its destructor runs after the lock is released.
  std::swap(current(), h);
  return h;
}

// The copy keeps the handler alive for an entry under way even if SetDefault replaces it
// meanwhile.
std::shared_ptr<Handler> Default() {
  std::lock_guard lock(handlerMu());
  return current();
}

void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  auto h = Default();
  if (h && h->Enabled(level)) h->Handle(level, msg, attrs);
}

void Log(Level level, std::string_view msg, Attrs attrs) {
  auto h = Default();
  // The list is copied into a vector only once the level has passed, so a filtered entry costs no
  // copy.
  if (h && h->Enabled(level)) h->Handle(level, msg, std::vector<Attr>(attrs));
}

Result<size_t> forgivingWriter::Write(std::string_view bytes) const {
  if (secondary >= 0) (void)writeAll(secondary, bytes);  // stderr may be closed or broken
  if (primary < 0) return Fail(velmorant::Error("log file is not open"));
  if (!writeAll(primary, bytes)) return Fail(Errorf("write log file: {}", std::strerror(errno)));
  return bytes.size();
}

JSONHandler::JSONHandler(int primaryFd, int secondaryFd, Level minLevel)
    : out_{.primary = primaryFd, .secondary = secondaryFd}, min_(minLevel) {}

void JSONHandler::Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  // Time and text are settled before the lock, so entries from two threads can land slightly out
  // of time order.
  std::string line = FormatJSONLine(nowNanos(), level, msg, attrs);
  std::lock_guard lock(mu_);
  (void)out_.Write(line);  // a failed entry is dropped; callers are not told
}

struct Capture::Impl : Handler {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  bool Enabled(Level level) const override { return level >= Level::Info; }
  void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) override {
    std::string line = "{\"level\":\"";
    line += LevelName(level);
    line += "\",\"msg\":";
    jsonout::AppendString(line, msg, false);
    for (const auto& a : attrs) {
      line += ',';
      jsonout::AppendString(line, a.key, false);
      line += ':';
      appendValue(line, a.value);
    }
    line += '}';
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
};

Capture::Capture() : impl_(std::make_shared<Impl>()) { previous_ = SetDefault(impl_); }
// Puts back what the constructor found, whatever the default is now, so nested captures must end
// in reverse order.
Capture::~Capture() { SetDefault(previous_); }

std::vector<std::string> Capture::Lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

bool Capture::Has(std::string_view msg) const {
  // The needle includes the closing quote and must be followed by a comma or a brace, so "stream
  // launch" does not match the message "stream launch: unknown game".
  std::string needle = "\"msg\":";
  jsonout::AppendString(needle, msg, false);
  auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(needle + ",") != std::string::npos || l.find(needle + "}") != std::string::npos;
  });
}

}  // namespace velmorant::logging

// Package logging: the process-wide logger every package writes through.
//
// Entries are a short English message with key/value attributes in the order
// given. Before `Setup` (setup.h) the default logger writes a plain text line
// to standard error; after it, JSON lines go to the log file and stderr.
//
//   logging::Warn("watcher start", {{"err", err}, {"path", dir}});
//   logging::Info("scan done", {{"games", n}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One attribute value: text, boolean, integer, float or absent (null).
struct Attr {
  using Value = std::variant<std::monostate, std::string, bool, int64_t, uint64_t, double>;
  std::string key;
  Value value;

  Attr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string(v ? v : "")) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  Attr(std::string_view k, const velmorant::Error& e) : key(k), value(e.message()) {}
  Attr(std::string_view k, std::nullptr_t) : key(k), value(std::monostate{}) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Attr(std::string_view k, T v)
      : key(k) {
    if constexpr (std::is_signed_v<T>)
      value = static_cast<int64_t>(v);
    else
      value = static_cast<uint64_t>(v);
  }
};

using Attrs = std::initializer_list<Attr>;

// Where formatted entries go. Implementations serialise their own writes.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) = 0;
};

// Installs `h` as the process default; returns the previous one. Thread-safe.
std::shared_ptr<Handler> SetDefault(std::shared_ptr<Handler> h);
std::shared_ptr<Handler> Default();

void Log(Level level, std::string_view msg, Attrs attrs = {});
void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs);
inline void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::Debug, msg, attrs); }
inline void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::Info, msg, attrs); }
inline void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::Warn, msg, attrs); }
inline void Err(std::string_view msg, Attrs attrs = {}) { Log(Level::Error, msg, attrs); }

const char* LevelName(Level level);

// One JSON line (with its trailing newline) for an entry, in the log file's
// form: "time" (local RFC 3339 with nanoseconds, zeros trimmed), "level",
// "msg", then the attributes in order. `unixNanos` is the entry's time.
std::string FormatJSONLine(int64_t unixNanos, Level level, std::string_view msg,
                           const std::vector<Attr>& attrs);

// The byte sink behind the JSON handler, with two destinations: `primary`
// (the log file) and `secondary` (standard error); -1 for none. Write sends
// the bytes to `secondary` first and ignores that result entirely (standard
// error may be closed or broken), then to `primary`: on a primary error it
// returns that error (the count written is lost with it), else the full
// length. Each destination gets the bytes in one write(2) where the kernel
// allows. The descriptors stay owned by the caller.
struct forgivingWriter {
  int primary = -1;
  int secondary = -1;
  Result<size_t> Write(std::string_view bytes) const;
};

// A handler writing JSON lines at `minLevel` and above through a
// forgivingWriter over the two descriptors, one Write per entry under the
// handler's lock; an entry whose primary write fails is dropped.
class JSONHandler final : public Handler {
 public:
  JSONHandler(int primaryFd, int secondaryFd, Level minLevel);
  bool Enabled(Level level) const override { return level >= min_; }
  void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) override;

 private:
  std::mutex mu_;
  forgivingWriter out_;
  Level min_;
};

// Test aid: while alive, every entry at INFO and above is kept in memory (as
// its JSON line without the time key) instead of going to the previous handler.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> Lines() const;
  // Whether some entry has message `msg`.
  bool Has(std::string_view msg) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Handler> previous_;
};

}  // namespace velmorant::logging

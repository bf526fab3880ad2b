// Package util: the error and result types every package returns.
//
// An `Error` is a message with an optional wrapped cause. `Wrap(err, "open db")`
// gives the text "open db: <cause text>" and keeps the cause reachable, so
// `Is(err, ErrNotFound)` finds a sentinel anywhere in the chain.
//
//   Result<Game> g = store.GetGame(id);
//   if (!g && Is(g.error(), sqlite::ErrNotFound)) { ... }
//   return Fail(Wrap(g.error(), "get game"));
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmorant {

class Error {
 public:
  // A plain error with `message` as its whole text.
  explicit Error(std::string message);

  // A sentinel: an error compared by identity with `Is`. Define sentinels once,
  // as `inline const Error ErrX = Error::Sentinel("text");` in a header.
  static Error Sentinel(std::string message);

  // The full text, including every wrapped cause ("a: b: c").
  const std::string& message() const { return node_->text; }
  const char* what() const { return node_->text.c_str(); }

  // The system error number the error carries (WithCode), kept by Wrap; 0
  // when it carries none.
  int code() const { return node_->code; }
  // The same text and cause, carrying the system error number `code`.
  Error WithCode(int code) const;

  // The wrapped cause, or nullptr when there is none.
  std::shared_ptr<const Error> cause() const;

  // True when `other` is this very error or the same sentinel.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  friend Error Wrap(const Error& cause, std::string_view context);
  friend Error Append(const Error& err, std::string_view tail);
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int code = 0;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause" with `cause` still reachable through `Is`.
Error Wrap(const Error& cause, std::string_view context);

// "<err's text><tail>": a note after the text, with `err` still reachable
// through `Is`.
Error Append(const Error& err, std::string_view tail);

// Whether `target` (usually a sentinel) is `err` or any error it wraps.
bool Is(const Error& err, const Error& target);

// An error built from a fmt format string.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrap with a formatted context.
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(cause, fmt::format(f, std::forward<Args>(args)...));
}

// The result of an operation that can fail. Ignoring one is a compile error
// under -Werror; drop it explicitly with `(void)` and a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

using Status = Result<void>;

// The failure branch of a Result: `return Fail(Errorf("bad {}", x));`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Success for a Status.
inline Status Ok() { return {}; }

}  // namespace velmorant

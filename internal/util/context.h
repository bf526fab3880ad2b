// Cancellation for long work: a stop token plus an optional deadline on a
// clock. Loops over games, titles, folders or pages check `Done()`.
//
//   Context ctx = Context::Background();
//   auto [child, cancel] = ctx.WithCancel();
//   ... if (child.Done()) return Fail(child.Err());
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant {

inline const Error ErrCanceled = Error::Sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

class Context {
 public:
  // Never cancelled, no deadline, the system clock.
  static Context Background();
  // A context over an existing stop token (e.g. a jthread's).
  static Context FromStopToken(std::stop_token stop, const Clock* clock = nullptr);

  // A child that is cancelled when the parent is or when `cancel()` is called.
  // The returned source must be kept alive for as long as the child is used.
  struct Cancellable;
  Cancellable WithCancel() const;
  // A child whose deadline is `d` from now on this context's clock.
  Cancellable WithTimeout(Clock::Duration d) const;

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once Done(); a plain "ok" error never.
  Error Err() const;

  std::stop_token stop() const { return stop_; }
  const Clock& clock() const { return *clock_; }
  std::optional<Clock::SteadyTime> deadline() const { return deadline_; }

  // Sleeps on this context's clock; false when the context ended first.
  bool Sleep(Clock::Duration d) const;

 private:
  Context() = default;
  std::stop_token stop_;
  std::optional<Clock::SteadyTime> deadline_;
  const Clock* clock_ = &SystemClock();
  std::shared_ptr<void> keep_;  // keeps a parent link alive
};

struct Context::Cancellable {
  Context ctx;
  std::shared_ptr<std::stop_source> source;
  void cancel() const { source->request_stop(); }
};

}  // namespace velmorant

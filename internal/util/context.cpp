/*
 * Builds trees of contexts in which a stop travels from parent to child through a callback, while
 * a deadline is copied down and compared with the clock on demand. Reaching a deadline requests no
 * stop, so code that watches only the stop token does not notice it.
 */
#include "internal/util/context.h"

#include <algorithm>
#include <functional>

namespace velmorant {
namespace {

// Ties a child's stop source to the parent's token.
struct Link {
  std::shared_ptr<std::stop_source> source;
  // Optional because a stop_callback cannot be moved and is built in place; destroying it
  // unregisters it from the parent.
  std::optional<std::stop_callback<std::function<void()>>> onParentStop;
};

}  // namespace

Context Context::Background() { return Context(); }

Context Context::FromStopToken(std::stop_token stop, const Clock* clock) {
  Context c;
  c.stop_ = std::move(stop);
  // Only the pointer is kept, so the clock must outlive this context and its children.
  if (clock) c.clock_ = clock;
  return c;
}

Context::Cancellable Context::WithCancel() const {
  auto link = std::make_shared<Link>();
  link->source = std::make_shared<std::stop_source>();
  auto src = link->source;
  if (stop_.stop_possible()) {
    // If the parent has already stopped, this runs at once and the child starts out cancelled.
    link->onParentStop.emplace(stop_, std::function<void()>([src] { src->request_stop(); }));
  }
  Context child;
  child.stop_ = src->get_token();
  child.deadline_ = deadline_;
  child.clock_ = clock_;
  // The link (and the parent's keep-alive) live as long as the child does.
  struct Keep {
    std::shared_ptr<Link> link;
    // Lets a grandchild still hear the root's stop after the context between them is gone.
    std::shared_ptr<void> parent;
  };
  child.keep_ = std::make_shared<Keep>(Keep{link, keep_});
  return Cancellable{std::move(child), src};
}

Context::Cancellable Context::WithTimeout(Clock::Duration d) const {
  Cancellable c = WithCancel();
  auto dl = clock_->Steady() + d;
  // A child can shorten the deadline but not extend it: with 5 s on the parent, a 10 s child made
  // at 1 s gets min(5, 11) = 5.
  c.ctx.deadline_ = deadline_ ? std::min(*deadline_, dl) : dl;
  return c;
}

bool Context::Done() const {
  if (stop_.stop_requested()) return true;
  return deadline_ && clock_->Steady() >= *deadline_;
}

Error Context::Err() const {
  if (stop_.stop_requested()) return ErrCanceled;
  // Also the answer when nothing has ended yet, so ask only after Done().
  return ErrDeadlineExceeded;
}

bool Context::Sleep(Clock::Duration d) const {
  if (deadline_) {
    auto left = *deadline_ - clock_->Steady();
    if (left <= Clock::Duration::zero()) return false;
    // With 5 s left, a sleep of 8 s waits 5 and returns false; one of exactly 5 s takes the normal
    // path and can return true.
    if (left < d) {
      (void)clock_->SleepFor(stop_, left);  // the deadline ends the context either way
      return false;
    }
  }
  return clock_->SleepFor(stop_, d);
}

}  // namespace velmorant

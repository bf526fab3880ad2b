#include "internal/util/context.h"

#include <gtest/gtest.h>

#include <future>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelAndDeadline) {
  FakeClock clock;
  std::stop_source root;
  Context ctx = Context::FromStopToken(root.get_token(), &clock);
  auto child = ctx.WithCancel();
  EXPECT_FALSE(child.ctx.Done());
  root.request_stop();  // the parent's stop reaches the child
  EXPECT_TRUE(child.ctx.Done());
  EXPECT_TRUE(Is(child.ctx.Err(), ErrCanceled));

  auto timed = Context::FromStopToken(std::stop_token(), &clock).WithTimeout(5s);
  EXPECT_FALSE(timed.ctx.Done());
  clock.Advance(5s);
  EXPECT_TRUE(timed.ctx.Done());
  EXPECT_TRUE(Is(timed.ctx.Err(), ErrDeadlineExceeded));
}

// A sleep under a deadline: it ends at the deadline when that comes first
// (the fake clock is moved only to the expected wake-up, so a sleep that ran
// longer would never return), and does not begin once the deadline passed.
TEST(ContextTest, SleepNearADeadline) {
  struct Row {
    const char* name;
    Clock::Duration elapsed;  // time gone before the sleep
    Clock::Duration sleep;
    Clock::Duration wake;  // the clock move that ends the sleep; 0: no sleep
    bool slept;
  };
  const Row rows[] = {
      {"well before the deadline", 0s, 3s, 3s, true},
      {"running into the deadline", 0s, 8s, 5s, false},
      {"started late, into the deadline", 4s, 3s, 1s, false},
      {"after the deadline", 5s, 1s, 0s, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock clock;
    auto timed = Context::FromStopToken(std::stop_token(), &clock).WithTimeout(5s);
    clock.Advance(row.elapsed);
    auto sleeping = std::async(std::launch::async, [&] { return timed.ctx.Sleep(row.sleep); });
    if (row.wake > 0s) {
      clock.WaitForSleepers(1);
      clock.Advance(row.wake);
    }
    EXPECT_EQ(sleeping.get(), row.slept);
    EXPECT_EQ(timed.ctx.Done(), !row.slept);
    if (!row.slept) {
      EXPECT_TRUE(Is(timed.ctx.Err(), ErrDeadlineExceeded));
    }
    EXPECT_EQ(clock.SleepCalls(), row.wake > 0s ? 1u : 0u);
  }
}

// A child's deadline is the earlier of its own and its parent's, at every
// level.
TEST(ContextTest, NestedDeadlinesKeepTheEarliest) {
  struct Row {
    Clock::Duration outer, inner;
    Clock::Duration ends;  // from the outer context's start
    bool outerEnds;
  };
  const Row rows[] = {{5s, 10s, 5s, true}, {5s, 2s, 3s, false}, {5s, 4s, 5s, true}};
  for (const Row& row : rows) {
    FakeClock clock;
    auto outer = Context::FromStopToken(std::stop_token(), &clock).WithTimeout(row.outer);
    clock.Advance(1s);  // the inner timeout counts from its own start
    auto inner = outer.ctx.WithTimeout(row.inner);
    auto grandchild = inner.ctx.WithCancel();
    const Clock::SteadyTime start = clock.Steady() - 1s;
    EXPECT_EQ(*grandchild.ctx.deadline() - start, row.ends);
    clock.Advance(row.ends - 1s - 1ns);
    EXPECT_FALSE(grandchild.ctx.Done());
    clock.Advance(1ns);
    EXPECT_TRUE(inner.ctx.Done());
    EXPECT_TRUE(grandchild.ctx.Done());
    EXPECT_EQ(outer.ctx.Done(), row.outerEnds);
  }
}

// Cancelling a child ends it and its own children, never its parent or a
// sibling; cancelling the parent ends them all.
TEST(ContextTest, ACancelledChildLeavesItsParent) {
  std::stop_source root;
  Context parent = Context::FromStopToken(root.get_token());
  auto child = parent.WithCancel();
  auto sibling = parent.WithCancel();
  auto grandchild = child.ctx.WithCancel();
  child.cancel();
  EXPECT_TRUE(child.ctx.Done());
  EXPECT_TRUE(grandchild.ctx.Done());
  EXPECT_TRUE(Is(grandchild.ctx.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.ctx.Done());
  root.request_stop();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(sibling.ctx.Done());
}

}  // namespace
}  // namespace velmorant

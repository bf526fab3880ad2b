#include "internal/util/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/util/context.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, SleeperWakesOnlyWhenTimeReachesDeadline) {
  FakeClock clock(100);
  std::atomic<bool> woke{false};
  std::jthread t([&](std::stop_token st) { woke = clock.SleepFor(st, 10s); });
  clock.WaitForSleepers(1);
  clock.Advance(9s);
  EXPECT_FALSE(woke);
  clock.Advance(1s);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.NowUnix(), 110);
}

TEST(FakeClockTest, StopEndsSleepWithFalse) {
  FakeClock clock;
  bool result = true;
  std::jthread t([&](std::stop_token st) { result = clock.SleepFor(st, 1h); });
  clock.WaitForSleepers(1);
  t.request_stop();
  t.join();
  EXPECT_FALSE(result);
}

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

}  // namespace
}  // namespace velmorant

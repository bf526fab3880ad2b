#include "internal/util/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

TEST(UTCStampTest, Table) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "19700101T000000Z"},
      {1'700'000'000, "20231114T221320Z"},
      {1'738'367'999, "20250131T235959Z"},
      {951'782'400, "20000229T000000Z"},  // a leap day
      {-1, "19691231T235959Z"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(UTCStamp(secs), want) << secs;
}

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

TEST(FakeClockTest, SleeperWhoseDeadlinePassedIsNoLongerCounted) {
  FakeClock clock;
  std::promise<void> again;
  std::jthread t([&](std::stop_token st) {
    clock.SleepFor(st, 2s);
    again.get_future().wait();  // busy between two rounds
    clock.SleepFor(st, 2s);
  });
  clock.WaitForSleepers(1);
  clock.Advance(1s);
  EXPECT_EQ(clock.Sleepers(), 1);  // not due yet
  clock.Advance(1s);
  // Due: the thread may not have run yet, but it is no longer asleep.
  EXPECT_EQ(clock.Sleepers(), 0);
  again.set_value();
  clock.WaitForSleepers(1);  // returns only once the second sleep began
  EXPECT_EQ(clock.SleepCalls(), 2u);
  t.request_stop();
}

// A loop that is still busy when the test starts a round sees every step.
TEST(FakeClockTest, AdvanceRoundWaitsUntilTheLoopSleeps) {
  FakeClock clock(100);
  std::promise<void> go;
  std::vector<int64_t> seen;
  std::jthread loop([&, ready = go.get_future()](std::stop_token st) {
    ready.wait();  // work before the first sleep
    while (clock.SleepFor(st, 1s)) seen.push_back(clock.NowUnix());
  });
  auto rounds = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i) clock.AdvanceRound(1s);
  });
  go.set_value();
  rounds.get();
  loop.request_stop();
  loop.join();
  EXPECT_EQ(seen, (std::vector<int64_t>{101, 102, 103}));
}

}  // namespace
}  // namespace velmorant

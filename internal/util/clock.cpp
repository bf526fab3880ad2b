/*
 * Implements the system clock and a fake one whose time stands still until a test moves it. In the
 * fake, sleepers and the tests waiting for them share one mutex and one condition variable:
 * SleepFor registers its deadline and announces it, Advance moves time and wakes everybody, and
 * each waiter checks its own condition again.
 */
#include "internal/util/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace velmorant {
namespace {

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  SteadyTime Steady() const override { return std::chrono::steady_clock::now(); }
  bool SleepFor(std::stop_token stop, Duration d) const override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nobody notifies cv and the predicate stays false, so only the time-out or a stop ends the
    // wait. wait_for returns false in both cases; the stop token tells them apart, and a stop that
    // coincides with the time-out counts as stopped.
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

std::string UTCStamp(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: second 0 has 70 and 0, which prints as
  // 19700101T000000Z.
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const Clock& SystemClock() {
  // Never destroyed: threads that are still running while the process exits
  // (a shut-down's grace timer) may use it after static destruction began.
  static const RealClock* const clock = new RealClock;
  return *clock;
}

FakeClock::FakeClock(int64_t unixSeconds)
    : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds))),
      steady_(SteadyTime(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

Clock::SteadyTime FakeClock::Steady() const {
  std::lock_guard lock(mu_);
  return steady_;
}

bool FakeClock::SleepFor(std::stop_token stop, Duration d) const {
  std::unique_lock lock(mu_);
  SteadyTime deadline = steady_ + d;
  // A multimap, so threads with equal deadlines each have an entry; the iterator stays valid while
  // others come and go, and erases just this one.
  auto mine = deadlines_.emplace(deadline, stop);
  ++sleepCalls_;
  cv_.notify_all();
  // Returns the predicate's value: a stop before the deadline gives false, but once the deadline
  // is reached the result is true even if a stop came too.
  bool reached = cv_.wait(lock, stop, [&] { return steady_ >= deadline; });
  deadlines_.erase(mine);
  cv_.notify_all();
  return reached;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  steady_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  cv_.notify_all();
}

void FakeClock::SetUnix(int64_t unixSeconds) {
  std::lock_guard lock(mu_);
  // Deadlines are on steady_, so moving wall time ends no sleep.
  wall_ = std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
  cv_.notify_all();
}

void FakeClock::WaitForSleepers(int n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return asleepLocked() >= n; });
}

uint64_t FakeClock::SleepCalls() const {
  std::lock_guard lock(mu_);
  return sleepCalls_;
}

void FakeClock::WaitForSleepCalls(uint64_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleepCalls_ >= n; });
}

void FakeClock::AdvanceRound(Duration d) {
  WaitForSleepers(1);
  // Read before Advance: afterwards the loop may already have slept again, and waiting for one
  // call more would hang. If `d` is too short to wake the loop, the last wait blocks as well.
  uint64_t before = SleepCalls();
  Advance(d);
  WaitForSleepCalls(before + 1);
}

int FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return asleepLocked();
}

// Sleepers whose deadline is still ahead; the others are on their way out.
int FakeClock::asleepLocked() const {
  // upper_bound skips deadlines equal to now, matching the >= in SleepFor: with deadlines 5 and 10
  // at time 5, only 10 counts.
  return static_cast<int>(std::count_if(deadlines_.upper_bound(steady_), deadlines_.end(),
                                        [](const auto& d) { return !d.second.stop_requested(); }));
}

}  // namespace velmorant

// Injectable time. Every timer, debounce, poll and time-out asks a `Clock`, so
// tests drive time with `FakeClock::Advance` instead of sleeping.
//
//   const Clock& clock = SystemClock();
//   int64_t now = clock.NowUnix();
//   if (!clock.SleepFor(ctx.stop, std::chrono::seconds(8))) return;  // stopped
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace velmorant {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;

  // Wall time.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time for intervals and deadlines.
  virtual SteadyTime Steady() const = 0;
  // Blocks until `d` has passed on this clock or `stop` is requested.
  // Returns false when it returned because of `stop`. Any thread may call it.
  virtual bool SleepFor(std::stop_token stop, Duration d) const = 0;

  int64_t NowUnix() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }
};

// The real clock (process-wide instance).
const Clock& SystemClock();

// The UTC stamp "YYYYMMDDTHHMMSSZ" of a Unix time ("20250131T235959Z"):
// sorts by time and names the second. The form of snapshot and session ids
// and of the names of files set aside. Pure.
std::string UTCStamp(int64_t unixSeconds);

// A clock that moves only when a test calls `Advance` or `Set`. Sleepers wake
// when the fake time reaches their deadline. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t unixSeconds = 1'700'000'000);

  std::chrono::system_clock::time_point Now() const override;
  SteadyTime Steady() const override;
  bool SleepFor(std::stop_token stop, Duration d) const override;

  void Advance(Duration d);
  void SetUnix(int64_t unixSeconds);  // moves wall time only
  // Blocks until at least `n` threads are asleep in SleepFor (test sync
  // point). A sleeper whose deadline the fake time has reached, or whose
  // sleep was stopped, counts as awake at once, before its thread runs
  // again, so a test that advances (or cuts a sleep short) and then waits for
  // a sleeper waits for the loop to go back to sleep.
  void WaitForSleepers(int n) const;
  int Sleepers() const;
  // How many times SleepFor has been entered so far; with
  // WaitForSleepCalls a test knows that a polling loop finished its round.
  uint64_t SleepCalls() const;
  void WaitForSleepCalls(uint64_t n) const;
  // One round of a single polling loop: waits until the loop is asleep (so
  // it cannot miss the step while it is still busy with its last round),
  // advances by `d` and waits until it has gone back to sleep.
  void AdvanceRound(Duration d);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::chrono::system_clock::time_point wall_;
  SteadyTime steady_;
  int asleepLocked() const;
  // One per thread inside SleepFor: its deadline and what stops its sleep.
  mutable std::multimap<SteadyTime, std::stop_token> deadlines_;
  mutable uint64_t sleepCalls_ = 0;
};

}  // namespace velmorant

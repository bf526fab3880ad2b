// What the monitor tests share: the states a monitor emitted, and how a test
// waits for them or drives the watch's polling rounds on a fake clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/gamerun/state.h"
#include "internal/util/clock.h"

namespace velmorant::gamerun {

struct EmittedStates {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<State> list;

  // The emit callback's body.
  void Add(const State& s) {
    std::lock_guard lock(mu);
    list.push_back(s);
    cv.notify_all();
  }
  std::vector<State> All() {
    std::lock_guard lock(mu);
    return list;
  }
  // Waits until some emitted state satisfies `pred`; returns it.
  template <class P>
  State WaitFor(P pred) {
    std::unique_lock lock(mu);
    State found;
    cv.wait(lock, [&] {
      for (const auto& s : list)
        if (pred(s)) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  // Runs polling rounds of `step` until the predicate holds on an emitted
  // state, at most `limit` rounds; the last round may end the watch. Each
  // round starts once the watch is asleep: a watch just begun, or one still
  // busy with the round that emitted what an earlier call waited for, would
  // otherwise miss the step.
  template <class P>
  std::optional<State> RoundsUntil(FakeClock& clock, std::chrono::seconds step, int limit, P pred) {
    for (int i = 0; i < limit; ++i) {
      clock.WaitForSleepers(1);
      uint64_t before = clock.SleepCalls();
      clock.Advance(step);
      std::unique_lock lock(mu);
      // Either the loop went back to sleep or it emitted what we wait for.
      while (true) {
        for (const auto& s : list)
          if (pred(s)) return s;
        if (clock.SleepCalls() > before) break;
        cv.wait_for(lock, std::chrono::milliseconds(1));
      }
    }
    return std::nullopt;
  }
};

}  // namespace velmorant::gamerun

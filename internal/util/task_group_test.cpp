#include "internal/util/task_group.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmorant::util {
namespace {

// Two tasks are running (one on a thread of the group, one through Run on
// another thread) when the group is ended one of three ways: both must have
// returned when the call returns, cancelled or not as the way says, and the
// group then takes new tasks or refuses them.
TEST(TaskGroupTest, EndingTheGroupWaitsForEveryTask) {
  struct Row {
    const char* name;
    void (TaskGroup::*end)();
    bool cancels;
    bool acceptsLater;
  };
  const Row rows[] = {
      {"Wait", &TaskGroup::Wait, false, true},
      {"Cancel", &TaskGroup::Cancel, true, true},
      {"Stop", &TaskGroup::Stop, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TaskGroup g;
    std::mutex mu;
    std::condition_variable_any cv;
    int started = 0, returned = 0, cancelled = 0;
    bool release = false;
    auto body = [&](const Context& c) -> Status {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait(lock, c.stop(), [&] { return release; });
      ++returned;
      if (!c.Done()) return Ok();
      ++cancelled;
      return Fail(c.Err());
    };
    ASSERT_TRUE(g.Start([&](const Context& c) { (void)body(c); }));
    Status inlineResult;
    std::thread runner([&] { inlineResult = g.Run(body); });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started == 2; });
      if (!row.cancels) {
        release = true;
        cv.notify_all();
      }
    }
    (g.*row.end)();
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(returned, 2);  // the call returned only after both tasks did
      EXPECT_EQ(cancelled, row.cancels ? 2 : 0);
    }
    runner.join();
    EXPECT_EQ(inlineResult.has_value(), !row.cancels);
    if (row.cancels) {
      EXPECT_TRUE(Is(inlineResult.error(), ErrCanceled));
    }

    // Later tasks: a fresh context, or refused without running.
    bool ran = false;
    Status later = g.Run([&](const Context& c) -> Status {
      ran = true;
      return c.Done() ? Fail(c.Err()) : Ok();
    });
    EXPECT_EQ(ran, row.acceptsLater);
    EXPECT_EQ(later.has_value(), row.acceptsLater);
    EXPECT_EQ(g.Start([](const Context&) {}), row.acceptsLater);
    EXPECT_EQ(g.ctx().Done(), !row.acceptsLater);
  }
}

// A group's tasks run on its clock, so a task's deadline follows a fake one.
TEST(TaskGroupTest, TasksUseTheGroupClock) {
  FakeClock clock;
  TaskGroup g(&clock);
  Status st = g.Run([&](const Context& c) -> Status {
    auto timed = c.WithTimeout(std::chrono::seconds(3));
    clock.Advance(std::chrono::seconds(3));
    return timed.ctx.Done() ? Fail(timed.ctx.Err()) : Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace velmorant::util

#include "internal/util/task_group.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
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

// A child group's long-lived task runs on until it is ended: the parent's
// Wait returns without it, the child's own Stop ends it alone (the parent's
// task runs on), and the parent's Cancel or Stop ends a child's task as its
// own and returns only after it did. A child made after the parent stopped
// refuses tasks.
TEST(TaskGroupTest, AChildGroupEndsWithItsParent) {
  struct Row {
    const char* name;
    void (TaskGroup::*end)();
    bool childAcceptsLater;
  };
  const Row rows[] = {
      {"Cancel", &TaskGroup::Cancel, true},
      {"Stop", &TaskGroup::Stop, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TaskGroup parent;
    auto child = std::make_unique<TaskGroup>(parent);
    std::mutex mu;
    std::condition_variable_any cv;
    int started = 0, ended = 0;
    auto loop = [&](const Context& c) {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait(lock, c.stop(), [] { return false; });  // until cancelled
      ++ended;
    };
    ASSERT_TRUE(child->Start(loop));
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started == 1; });
    }
    parent.Wait();  // returns although the child's task runs
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ended, 0);
    }

    // The child alone: its Stop leaves the parent's task running.
    ASSERT_TRUE(parent.Start(loop));
    TaskGroup other(parent);
    ASSERT_TRUE(other.Start(loop));
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started == 3; });
    }
    other.Stop();
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ended, 1);
    }

    (parent.*row.end)();
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ended, 3);  // the parent's task and the first child's
    }
    bool ran = false;
    Status later = child->Run([&](const Context& c) -> Status {
      ran = true;
      return c.Done() ? Fail(c.Err()) : Ok();
    });
    EXPECT_EQ(later.has_value(), row.childAcceptsLater);
    EXPECT_EQ(ran, row.childAcceptsLater);
    child.reset();  // leaves the parent
  }
  TaskGroup stopped;
  stopped.Stop();
  TaskGroup late(stopped);
  EXPECT_FALSE(late.Start([](const Context&) { ADD_FAILURE() << "no work expected"; }));
  EXPECT_TRUE(late.ctx().Done());
}

}  // namespace
}  // namespace velmorant::util

#include "internal/util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace velmorant::util {
namespace {

// Every index runs exactly once, never more calls at once than the width
// allows, whatever the width is against the count.
TEST(ParallelForTest, RunsEachIndexOnceWithinTheWidth) {
  struct Case {
    const char* name;
    size_t n, width;
  };
  const Case cases[] = {
      {"wider than one", 40, 8},  {"one thread", 12, 1},  {"width above the count", 3, 16},
      {"machine's cores", 64, 0}, {"single index", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::multiset<size_t> seen;
    std::atomic<int> running{0}, peak{0};
    Status st = ParallelFor(Context::Background(), c.n, c.width, [&](size_t i) {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::yield();
      {
        std::lock_guard lock(mu);
        seen.insert(i);
      }
      --running;
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(seen.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen.count(i), 1u);
    const size_t width = c.width > 0 ? c.width : std::max(1u, std::thread::hardware_concurrency());
    EXPECT_LE(static_cast<size_t>(peak.load()), width);
  }
  EXPECT_TRUE(ParallelFor(Context::Background(), 0, 8,
                          [](size_t) { ADD_FAILURE() << "no work expected"; }));
}

// A context that ends part-way stops the hand-out: the calls already begun
// finish, no later index runs, and the loop answers with the context's
// error; one that had ended before runs nothing. A context that ends only
// after the last index was handed out leaves nothing out and is no error.
TEST(ParallelForTest, AnEndedContextStopsTheHandOut) {
  {
    auto [ctx, source] = Context::Background().WithCancel();
    std::atomic<int> ran{0};
    Status st = ParallelFor(ctx, 1000, 1, [&, &source = source](size_t i) {
      ++ran;
      if (i == 10) source->request_stop();
    });
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrCanceled));
    EXPECT_EQ(ran.load(), 11);  // 0..10, nothing after the stop
  }
  {
    auto [ctx, source] = Context::Background().WithCancel();
    source->request_stop();
    Status st = ParallelFor(ctx, 5, 2, [](size_t) { ADD_FAILURE() << "no work expected"; });
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrCanceled));
  }
  {
    FakeClock clock;
    auto timed = Context::FromStopToken({}, &clock).WithTimeout(std::chrono::seconds(1));
    std::atomic<int> ran{0};
    Status st = ParallelFor(timed.ctx, 3, 1, [&](size_t i) {
      ++ran;
      if (i == 2) clock.Advance(std::chrono::seconds(5));  // after the last hand-out
    });
    EXPECT_TRUE(st);
    EXPECT_EQ(ran.load(), 3);
    Status late = ParallelFor(timed.ctx, 3, 1, [](size_t) { ADD_FAILURE() << "no work expected"; });
    ASSERT_FALSE(late);
    EXPECT_TRUE(Is(late.error(), ErrDeadlineExceeded));
  }
}

// A call that throws ends the loop without ending the process: the others
// return, no further index is handed out, and the exception reaches the
// caller.
TEST(ParallelForTest, AThrowingCallReachesTheCaller) {
  std::atomic<int> after{0};
  EXPECT_THROW(
      {
        (void)ParallelFor(Context::Background(), 1000, 1, [&](size_t i) {
          if (i == 3) throw std::runtime_error("bad piece");
          if (i > 3) ++after;
        });
      },
      std::runtime_error);
  EXPECT_EQ(after.load(), 0);
}

}  // namespace
}  // namespace velmorant::util

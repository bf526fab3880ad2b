/*
 * Checks NextBatchSteps as a pure calculation, with hold times given as plain numbers, so no test
 * waits on a real clock.
 */
#include "internal/match/batches.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmorant::match::detail {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(BatchStepsTest, BatchesGrowTowardsTheHoldAndNeverBelowTheFirst) {
  // The next size is steps × 250 ms / held, within its bounds: 4096 × 250 / 200 = 5120 and 8192 ×
  // 250 / 500 = 4096. 512 × 250 / 10000 is about 12 and is raised to the first size, 256. Doubling
  // SIZE_MAX / 2 + 1 would wrap to 0, so SIZE_MAX is expected.
  struct {
    const char* what;
    size_t steps, first;
    nanoseconds held;
    size_t next;
  } cases[] = {
      {"a quick batch doubles", 256, 256, milliseconds(1), 512},
      {"a batch the clock did not see doubles", 2048, 2048, nanoseconds(0), 4096},
      {"a batch at the aim keeps its size", 4096, 256, kBatchHold, 4096},
      {"a batch near the aim grows only to fill it", 4096, 256, milliseconds(200), 5120},
      {"a batch over the aim shrinks to fill it", 8192, 256, milliseconds(500), 4096},
      {"a slow batch keeps the first size", 512, 256, milliseconds(10'000), 256},
      {"a batch that ran no step starts again", 0, 256, milliseconds(3), 256},
      {"a first size of none still takes a step", 1, 0, milliseconds(10'000), 1},
      {"the size stops at the largest count", SIZE_MAX / 2 + 1, 1, nanoseconds(0), SIZE_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(NextBatchSteps(c.steps, c.first, c.held), c.next) << c.what;
}

}  // namespace
}  // namespace velmorant::match::detail

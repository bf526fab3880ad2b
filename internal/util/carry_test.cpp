/*
 * Checks who sees a slot's value: ParallelFor's workers and a thread started through Carrying do,
 * a plain thread reads null, and a thread that borrows values gets its own back.
 */
#include "internal/util/carry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/util/parallel.h"

namespace velmorant::util {
namespace {

// Taken once, on the first call; each construction uses up one of the kSlots indices for good.
const CarriedSlot& slot() {
  static const CarriedSlot s;
  return s;
}

TEST(CarryTest, TheStartedThreadsOfAPieceOfWorkSeeItsValueAndNoOtherDoes) {
  int mine = 0;
  void* before = slot().Set(&mine);
  EXPECT_EQ(before, nullptr);

  std::atomic<int> seen{0};
  std::atomic<int> wrong{0};
  ASSERT_TRUE(ParallelFor(Context::Background(), 64, 8,
                          [&](size_t) { (slot().Get() == &mine ? seen : wrong)++; }));
  EXPECT_EQ(seen.load(), 64);
  EXPECT_EQ(wrong.load(), 0);

  void* carried = nullptr;
  // Starts non-null, so the null check below also proves that thread u ran and read its slot.
  void* plain = &mine;
  {
    std::jthread t(Carrying([&] { carried = slot().Get(); }));
    std::jthread u([&] { plain = slot().Get(); });
  }
  EXPECT_EQ(carried, &mine);
  EXPECT_EQ(plain, nullptr);

  // A thread that takes carried values gets its own back afterwards.
  int other = 0;
  void* inside = nullptr;
  void* after = nullptr;
  // The values are taken here, while the slot holds &mine, not when wrapped() runs on a thread
  // that has set &other.
  auto wrapped = Carrying([&] { inside = slot().Get(); });
  {
    std::jthread t([&] {
      slot().Set(&other);
      wrapped();
      after = slot().Get();
    });
  }
  EXPECT_EQ(inside, &mine);
  EXPECT_EQ(after, &other);
  // The slot outlives this test on the thread, so it must not keep pointing at a local.
  slot().Set(nullptr);
}

}  // namespace
}  // namespace velmorant::util

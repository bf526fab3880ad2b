#include "internal/util/carry.h"

#include <atomic>
#include <cstdlib>

namespace velmorant::util {
namespace {

thread_local std::array<void*, CarriedValues::kSlots> carried{};
std::atomic<size_t> slotsTaken{0};

}  // namespace

CarriedSlot::CarriedSlot() : index_(slotsTaken.fetch_add(1)) {
  // A fixed few: each is a static of the package that carries it.
  if (index_ >= CarriedValues::kSlots) std::abort();
}

void* CarriedSlot::Get() const { return carried[index_]; }

void* CarriedSlot::Set(void* value) const { return std::exchange(carried[index_], value); }

CarriedValues CarriedValues::Here() {
  CarriedValues v;
  v.values_ = carried;
  return v;
}

CarriedValues::Use::Use(const CarriedValues& values) : previous_(carried) {
  carried = values.values_;
}

CarriedValues::Use::~Use() { carried = previous_; }

}  // namespace velmorant::util

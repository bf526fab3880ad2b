// Per-thread values that follow a piece of work onto the threads it starts:
// util::ParallelFor's workers take them along, and so does a thread started
// with a function wrapped by Carrying. The folder cache of a scan is one: the
// scan's passes spread over threads, and each should answer from the one
// cache of the scan.
//
//   const util::CarriedSlot kMine;                  // at namespace scope
//   void* before = kMine.Set(&state);               // this thread's value
//   std::jthread t(util::Carrying([] { kMine.Get(); /* == &state */ }));
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <utility>

namespace velmorant::util {

// One carried value: a pointer, null on a thread that was handed none.
class CarriedSlot {
 public:
  CarriedSlot();  // takes the next of the few slots; made once, at namespace scope
  void* Get() const;
  // Sets this thread's value; returns the one it replaces.
  void* Set(void* value) const;

 private:
  size_t index_;
};

// A thread's carried values, taken on the thread that starts the work and
// put on each thread that does it.
class CarriedValues {
 public:
  static constexpr size_t kSlots = 4;
  // The calling thread's values.
  static CarriedValues Here();

  // Puts `values` on the calling thread until it ends; the thread's own come
  // back then.
  class Use {
   public:
    explicit Use(const CarriedValues& values);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::array<void*, kSlots> previous_;
  };

 private:
  std::array<void*, kSlots> values_{};
};

// `fn` wrapped so that it runs with the calling thread's carried values,
// wherever it is called (a thread's start function).
template <class F>
auto Carrying(F fn) {
  return [ values = CarriedValues::Here(), fn = std::move(fn) ](
      auto&&... args) mutable requires std::invocable<F&, decltype(args)...> {
    const CarriedValues::Use use(values);
    return fn(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace velmorant::util

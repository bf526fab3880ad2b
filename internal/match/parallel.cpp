/*
 * Cuts [0, n) into near-equal consecutive ranges and runs them through util::ParallelFor, folding
 * any exception into a false result.
 */
#include "internal/match/parallel.h"

#include <algorithm>
#include <thread>

#include "internal/util/parallel.h"

namespace velmorant::match::detail {

bool ForEachRange(size_t n, size_t minRange, const std::function<void(size_t, size_t)>& fn) {
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  // n = 10 with minRange 4 gives at most two parts, [0, 5) and [5, 10); n = 0 still gives one,
  // fn(0, 0).
  const size_t parts = std::clamp<size_t>(n / std::max<size_t>(minRange, 1), 1, cores);
  try {
    // The manifest is loaded whole: nothing cancels it.
    return util::ParallelFor(Context::Background(), parts, parts,
                             [&](size_t p) { fn(n * p / parts, n * (p + 1) / parts); })
        .has_value();
  } catch (...) {
    return false;
  }
}

}  // namespace velmorant::match::detail

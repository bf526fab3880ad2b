// Splitting the manifest load over threads. Internal to package match.
#pragma once

#include <cstddef>
#include <functional>

namespace velmorant::match::detail {

// Calls fn(begin, end) for consecutive ranges covering [0, n), one range per
// thread (at most the machine's cores, and no range shorter than `minRange`
// unless n is), through util::ParallelFor, and waits for all. Returns false
// when any call threw; the calls begun still ran to the end, and a range not
// yet begun was left out.
bool ForEachRange(size_t n, size_t minRange, const std::function<void(size_t, size_t)>& fn);

}  // namespace velmorant::match::detail

#include "internal/match/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velmorant::match::detail {

bool ForEachRange(size_t n, size_t minRange, const std::function<void(size_t, size_t)>& fn) {
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t parts = std::clamp<size_t>(n / std::max<size_t>(minRange, 1), 1, cores);
  std::atomic<bool> ok = true;
  auto run = [&](size_t b, size_t e) {
    try {
      fn(b, e);
    } catch (...) {
      ok = false;
    }
  };
  {
    std::vector<std::jthread> workers;
    for (size_t p = 1; p < parts; ++p)
      workers.emplace_back(run, n * p / parts, n * (p + 1) / parts);
    run(0, n / parts);
  }
  return ok;
}

}  // namespace velmorant::match::detail

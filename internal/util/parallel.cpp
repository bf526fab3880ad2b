#include "internal/util/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/util/carry.h"

namespace velmorant::util {

Status ParallelFor(const Context& ctx, size_t n, size_t width,
                   const std::function<void(size_t)>& work) {
  size_t threads = width > 0 ? width : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, n);
  std::atomic<size_t> next{0};
  std::atomic<bool> ended{false};  // no index is to be run any more
  std::atomic<bool> leftOut{false};
  std::mutex mu;
  std::exception_ptr thrown;
  auto worker = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      if (ended.load() || ctx.Done()) {
        leftOut = true;
        ended = true;
        return;
      }
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!thrown) thrown = std::current_exception();
        ended = true;
        return;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads > 0 ? threads - 1 : 0);
    try {
      // The workers do the caller's work: they take its carried values.
      for (size_t t = 1; t < threads; ++t) pool.emplace_back(Carrying(worker));
    } catch (const std::system_error&) {
      // No more threads to be had: those started and this one do the rest.
    }
    if (threads > 0) worker();
  }  // joined here
  if (thrown) std::rethrow_exception(thrown);
  if (leftOut) return Fail(ctx.Err());  // only an ended context leaves an index out
  return Ok();
}

}  // namespace velmorant::util

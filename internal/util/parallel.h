// A parallel loop that ends with a context: the one way the packages spread
// independent steps (hashing files, compressing, copying, fetching, decoding)
// over threads.
//
//   Status st = util::ParallelFor(ctx, files.size(), 0, [&](size_t i) { hash(files[i]); });
//   if (!st) return Fail(st.error());  // the context ended before every file was taken
#pragma once

#include <cstddef>
#include <functional>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::util {

// Runs work(i) for i in [0, n) on up to `width` threads at once (0: the
// machine's cores), the calling thread one of them, handing the indices out
// in ascending order, and returns once every call has returned. Once `ctx`
// has ended no further index is handed out: the loop then returns ctx.Err(),
// and Ok only when every index ran. A call that throws ends the hand-out as
// well; its exception is rethrown here once the other calls have returned.
// `work` must be safe to call from several threads; a call that may take long
// checks `ctx` itself. Blocks; starts and joins its own threads.
Status ParallelFor(const Context& ctx, size_t n, size_t width,
                   const std::function<void(size_t)>& work);

}  // namespace velmorant::util

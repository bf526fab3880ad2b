// How long the whole-library passes hold the store per transaction. Internal
// to package match.
#pragma once

#include <chrono>
#include <cstddef>

namespace velmorant::match::detail {

// What a batch transaction aims to hold the store for: others wait at most
// about this long, while each commit stays rare next to the rows it writes.
inline constexpr std::chrono::milliseconds kBatchHold{250};

// The steps of the batch after one of `steps` steps that held the store for
// `held`: as many as would fill kBatchHold at that pace, at most twice
// `steps` and never fewer than `first`. A commit writes every page its
// batch touched, and the rows of a large library land on pages spread over
// whole tables, so a commit costs more the larger the store: batches that
// grow with the pass keep the pages written per row from growing with it.
size_t NextBatchSteps(size_t steps, size_t first, std::chrono::nanoseconds held);

}  // namespace velmorant::match::detail

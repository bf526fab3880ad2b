/*
 * Holds the process-wide fault hook, null until one is installed, and the call replacing it.
 */
#include "internal/platform/fs/fault_hook.h"

#include "internal/platform/fs/fs_internal.h"

namespace velmorant::fs {

std::atomic<testing::FaultHook> detail::faultHook{nullptr};

void testing::SetFaultHook(FaultHook hook) {
  detail::faultHook.store(hook, std::memory_order_release);
}

}  // namespace velmorant::fs

// Byte sizes the tests write out often.
#pragma once

#include <cstdint>

namespace velmorant::testing {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

}  // namespace velmorant::testing

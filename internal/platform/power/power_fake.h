// A power facility for tests whose logind is absent: every call fails as it
// does on a machine without logind, and nothing is ever locked or suspended.
#pragma once

#include <memory>

#include "internal/platform/power/power.h"

namespace velmorant::platform::power {

std::unique_ptr<PowerApi> AbsentLogind();

}  // namespace velmorant::platform::power

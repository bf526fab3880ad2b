// Power facilities for tests: one whose logind is absent (every call fails as
// it does on a machine without logind) and one that only notes what it was
// asked. Neither ever locks, suspends or restarts anything.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/platform/power/power_api.h"

namespace velmorant::platform::power {

std::unique_ptr<PowerApi> AbsentLogind();

// Succeeds at every call after passing "lock", "suspend" or "reboot" to
// `note` (called on the caller's thread); a suspend returns at once.
std::unique_ptr<PowerApi> Noting(std::function<void(const std::string&)> note);

}  // namespace velmorant::platform::power

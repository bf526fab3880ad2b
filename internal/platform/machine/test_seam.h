// The test seam of the process-wide machine: a test (or the test build's
// machine set-up) puts a machine of its own in place of the one Current()
// would build. Nothing else replaces it: code that needs another machine is
// handed one. The layer check lets only tests and the named helpers include
// this header.
#pragma once

#include <memory>

#include "internal/platform/machine/machine.h"

namespace velmorant::platform {

// Replaces the process-wide machine; returns the previous one (which may be
// null when none was built yet). Thread-safe.
std::shared_ptr<Machine> SetCurrentForTests(std::shared_ptr<Machine> m);

}  // namespace velmorant::platform

// The watchdog's program on this system: started by argument vector with
// this process's environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/watchdog/supervisor.h"

namespace velmorant::watchdog {

// Starts `argv[0]` (a full host path) with `argv`. Fails with
// "start <path>: <reason>".
Result<std::unique_ptr<Child>> StartChild(const std::vector<std::string>& argv);

// The program named by "target.txt" in `folder` (host path): its text with a
// trailing line end removed. Fails with "read <file>: <reason>" or
// "<file> is empty".
Result<std::string> ReadTarget(const std::string& folder);

}  // namespace velmorant::watchdog

// Child processes of the test helpers: started with an argument vector and
// ended by their own PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::testing {

// Whether a helper failed because its tool is not on this machine ("<tool>
// is not installed"): the one case in which a test skips instead of failing.
bool ToolAbsent(const Error& err);

}  // namespace velmorant::testing

namespace velmorant::testing::detail {

// Spawns `args` (argv[0] a full path) with stdout on `outFd` (or /dev/null
// when -1), stderr on /dev/null, `closeFd` closed in the child, and `env`
// entries ("NAME=value") set over this process's environment.
Result<pid_t> spawn(std::vector<std::string> args, int outFd, int closeFd,
                    const std::vector<std::string>& env = {});

// SIGTERM, then waits for it.
void endProcess(pid_t pid);

}  // namespace velmorant::testing::detail

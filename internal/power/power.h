// Package power: lock the workstation, put it to sleep, restart it, with the
// texts the power menu shows when that fails.
//
//   auto api = platform::power::Logind(SystemClock());
//   if (Status st = power::Sleep(*api); !st) show(st.error());  // after waking
#pragma once

#include "internal/util/error.h"

namespace velmorant::platform::power {
class PowerApi;
}

namespace velmorant::power {

using platform::power::PowerApi;

// Locks the session; fails with "LockSession: <cause>".
Status Lock(PowerApi& api);
// Suspends (sleep, not hibernation) and returns after the wake-up; fails
// with "Suspend: <cause>". Blocks.
Status Sleep(PowerApi& api);
// Starts an immediate restart; fails with "Reboot: <cause>".
Status Reboot(PowerApi& api);

}  // namespace velmorant::power

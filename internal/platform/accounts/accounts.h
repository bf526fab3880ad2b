// The desktop's user-accounts service (AccountsService,
// org.freedesktop.Accounts on the system bus), through the one D-Bus layer.
//
//   Status st = platform::accounts::SetAutomaticLogin(platform::UserID());
#pragma once

#include <cstdint>

#include "internal/util/error.h"

namespace velmorant::platform::accounts {

// Switches automatic login on for user `uid`: FindUserById, then
// User.SetAutomaticLogin(true), allowing interactive authorization (the
// call waits up to 5 minutes for polkit's prompt to be answered). Fails with
// "AccountsService not available: <reason>" when the bus or the service
// cannot be reached, or with the service's D-Bus error ("<name>: <message>")
// when it refuses. Blocks the calling thread; any thread may call it.
Status SetAutomaticLogin(int64_t uid);

}  // namespace velmorant::platform::accounts

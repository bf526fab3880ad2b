// The session and power facility: lock the session, suspend the machine and
// wait for it to wake, restart it. On Linux it asks systemd-logind over the
// system bus (power_logind.cpp); without logind, or when polkit refuses, the
// call fails with the D-Bus error ("org.freedesktop.DBus.Error.ServiceUnknown:
// ...", "org.freedesktop.DBus.Error.AccessDenied: ..."). Nothing runs with
// more privilege and no other program is started.
#pragma once

#include <memory>

#include "internal/util/error.h"

namespace velmorant {
class Clock;
}

namespace velmorant::platform::power {

class PowerApi {
 public:
  virtual ~PowerApi() = default;
  // Locks this session (the desktop's screen locker does the locking).
  virtual Status Lock() = 0;
  // Suspends to RAM and returns once the machine has woken: after logind's
  // PrepareForSleep(false), or 10 s after the request when no
  // PrepareForSleep(true) came (nothing went to sleep); once asleep also
  // when the bus connection closes or 24 h have passed (both logged).
  // Blocks.
  virtual Status Suspend() = 0;
  // Starts a restart now.
  virtual Status Reboot() = 0;
};

// logind on the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). The lock
// takes the session of $XDG_SESSION_ID, else the session of this process.
// `clock` times the wait after a suspend request.
std::unique_ptr<PowerApi> Logind(const Clock& clock);

}  // namespace velmorant::platform::power

// The global hotkey facility: key combinations registered for the whole
// desktop, whose presses reach one thread. With a display ($DISPLAY) it speaks
// X11: each combination is a passive grab (XGrabKey) on the root window, also
// with Caps Lock and Num Lock held, so a lock key does not hide the press.
// When the server goes away the connection is closed and made again every
// few seconds; the new server gets the same grabs.
// Without a display nothing can be registered: Register fails with "no X11
// display".
//
//   auto keys = platform::SystemHotkeys();
//   if (!keys->Register(1, kModControl | kModAlt | kModNoRepeat, 0x09)) ...
//   while (keys->Next() > 0) act();   // another thread: keys->PostQuit()
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::platform {

// Modifier flags and the no-repeat flag of a combination.
inline constexpr uint32_t kModAlt = 0x0001;
inline constexpr uint32_t kModControl = 0x0002;
inline constexpr uint32_t kModShift = 0x0004;
inline constexpr uint32_t kModWin = 0x0008;
inline constexpr uint32_t kModNoRepeat = 0x4000;

// Virtual keys this facility knows.
inline constexpr uint32_t kVKTab = 0x09;
inline constexpr uint32_t kVKBackQuote = 0xC0;  // the key left of 1 on a US layout
inline constexpr uint32_t kVKF12 = 0x7B;

// How long a backend whose server went away waits between attempts to
// connect again.
inline constexpr std::chrono::seconds kReconnectInterval{5};

// One connection that owns its registrations. Register, Unregister and Next
// belong to one thread; PostQuit may come from any thread.
class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;
  // Registers virtual key `vk` with `mods` under `id`. Fails with the system's
  // text when the combination cannot be had (another program holds it), and
  // with "no X11 display" while the server is gone.
  virtual Status Register(int id, uint32_t mods, uint32_t vk) = 0;
  virtual void Unregister(int id) = 0;
  // Blocks until a registered combination is pressed and returns its id;
  // returns 0 once PostQuit was called (also when that came first, and at
  // once while it waits to connect again) and -1 when waiting failed. A
  // server that goes away is not an end: Next logs WARN "X11 display lost"
  // ("display"), tries to connect again every kReconnectInterval on the
  // backend's clock, grabs every registered combination again (one that
  // another client took meanwhile stays without its grab), logs INFO "X11
  // display connected again" and goes on. With kModNoRepeat, holding the keys
  // down gives one press.
  virtual int Next() = 0;
  virtual void PostQuit() = 0;
};

// A backend on the X display `display` (":1"); one that registers nothing
// when the display is empty or cannot be opened. `clock` times the attempts
// to connect again and must outlive the backend.
std::unique_ptr<HotkeyBackend> NewX11Hotkeys(const std::string& display,
                                             const Clock& clock = SystemClock());
// The backend of this session: X11 on $DISPLAY, else none.
std::unique_ptr<HotkeyBackend> SystemHotkeys();

}  // namespace velmorant::platform

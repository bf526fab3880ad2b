// The top-level window facility: enumerate windows with what the window
// helpers need to choose among them, and move, show or focus one. With a
// display ($DISPLAY) the facility speaks X11 (windows_x11.cpp); without one it
// reports no windows and does nothing. Its users are handed the facility;
// tests hand them the scripted fake (windows_fake.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant {
class Clock;
}

namespace velmorant::platform {

using WindowHandle = uint64_t;  // 0 = none

struct Rect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowInfo {
  WindowHandle hwnd = 0;
  uint32_t pid = 0;
  bool visible = true;
  bool hasOwner = false;
  uint32_t exStyle = 0;  // 0x80 = tool window
  bool minimized = false;
  Rect rect;
  std::string title;
  bool hung = false;  // filled in by Info; TopLevel may leave it false
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Top-level windows in the system's enumeration order (front first).
  virtual std::vector<WindowInfo> TopLevel() = 0;
  virtual WindowHandle FindByTitle(const std::string& title) = 0;
  virtual WindowHandle Foreground() = 0;
  virtual std::optional<WindowInfo> Info(WindowHandle h) = 0;
  virtual void Minimize(WindowHandle h) = 0;
  // Asks the window to close (the close-window message; not waited for).
  virtual void Close(WindowHandle h) = 0;
  virtual void Restore(WindowHandle h) = 0;
  virtual void SetForeground(WindowHandle h) = 0;
  // Moves and sizes the window; `activate` false keeps activation unchanged.
  virtual bool SetRect(WindowHandle h, Rect r, bool activate) = 0;
  // The full rectangle of the monitor nearest to the window.
  virtual std::optional<Rect> MonitorRectNearest(WindowHandle h) = 0;
  // x, y, width, height of the virtual desktop.
  virtual Rect VirtualScreen() = 0;
};

// Of `monitors` (not empty), the one that holds most of `window`; when none
// holds any of it, the one whose nearest edge is closest.
Rect NearestMonitor(const Rect& window, const std::vector<Rect>& monitors);

// This machine's window facility (X11 over $DISPLAY as the first call finds
// it, else none), made on the first call and the same object after it. The
// program hands it to every package that looks at windows; tests hand them
// the fake, or OpenX11Windows over a display of their own. Any thread.
std::shared_ptr<WindowSystem> Windows();

// The X11 facility over `display` (":99"); `clock` (may be null: the system
// clock) times the 5 s after which an unanswered ping makes a window hung.
// Fails with "no X11 display" when `display` is empty and "cannot open X11
// display <display>" when the server does not answer.
Result<std::shared_ptr<WindowSystem>> OpenX11Windows(const std::string& display,
                                                     const Clock* clock);

}  // namespace velmorant::platform

// Package winutil: the few top-level-window operations the program needs:
// the program's own window, the main window of a set of processes (a game's
// or its store client's), bringing a window to the front, and fitting the
// own window over its monitor or the whole desktop. Each works on the window
// facility it is given (the program hands it this machine's).
//
//   auto w = winutil::FindProcessWindow(ws, {pid1, pid2});
//   if (w.HWND) winutil::RestoreAndForeground(ws, w.HWND);
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "internal/platform/windows/windows.h"

namespace velmorant::winutil {

using HWND = platform::WindowHandle;

// The main window of a set of processes; HWND 0 when none.
struct ProcessWindow {
  platform::WindowHandle HWND = 0;
  uint32_t PID = 0;
  std::string Title;
  bool Hung = false;
};

// The program's own main window (title exactly "Velmorant"), 0 when none.
HWND findSelf(platform::WindowSystem& ws);
HWND ForegroundWindow(platform::WindowSystem& ws);
void MinimizeWindow(platform::WindowSystem& ws, HWND h);
// Restores a minimised window and asks for it to be the foreground one;
// nothing for 0.
void RestoreAndForeground(platform::WindowSystem& ws, HWND h);
// Sizes the own window to exactly cover its monitor; true when it moved.
bool FitSelfToMonitor(platform::WindowSystem& ws);
// A screen area as x, y, width and height.
struct Box {
  int32_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Box&) const = default;
};
Box VirtualScreen(platform::WindowSystem& ws);
// Moves the own window over the virtual desktop (when it exists) and returns
// that area either way.
Box SpanVirtualScreen(platform::WindowSystem& ws);
void MoveToRect(platform::WindowSystem& ws, int32_t x, int32_t y, int32_t w, int32_t h);
// The own window's area; zeros when there is none.
Box SelfRect(platform::WindowSystem& ws);

// The main window of the processes in `pids`: visible, unowned, not a tool
// window; a minimised one scores 2^40, others width*height if at least
// 160x160. The first enumerated wins ties. Searches are serialised.
ProcessWindow FindProcessWindow(platform::WindowSystem& ws, const std::set<uint32_t>& pids);

}  // namespace velmorant::winutil

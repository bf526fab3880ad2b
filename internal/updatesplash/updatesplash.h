// Package updatesplash: the small window that bridges a restart. The old
// instance starts a second run of the program as the splash (Launch) and
// waits until it is shown; the splash (Run) waits for the old instance to
// end, starts the new one when asked to, waits until that one's page is
// ready (SignalReady) and hands it the foreground.
//
// The two processes meet through named events: files in the user's runtime
// folder ($XDG_RUNTIME_DIR/velmorant, mode 0700), each created unset and set
// by writing "1" into it, waited for with inotify.
//
//   Status st = updatesplash::Launch({.exe = path, .version = "v0.20.0", .relaunch = true});
//   if (!st) ... fall back to a plain restart
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::updatesplash {

// The old window's area; all zero means "the primary screen".
struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

struct LaunchOptions {
  std::string exe;        // the program to run as the splash (and to relaunch)
  std::string version;    // the target version ("" when none is known)
  bool shell = false;     // the full-screen look of shell mode
  bool relaunch = false;  // the splash starts the new instance itself
  Rect rect;
  // How long the splash may take to show.
  std::chrono::milliseconds wait{3000};
};

// Starts the splash and waits until its window is shown. Fails with "create
// shown event: %w", the start error, or "splash did not show within 3 s"
// (also at once when the splash process ends without showing).
Status Launch(const LaunchOptions& opts);

// Tells a waiting splash that the new instance's page is ready; nothing when
// no splash waits.
void SignalReady();

// The splash process: `args` are those after "--update-splash". Its exit
// code: 0 after the window closed, 1 when it could not be made (no display).
int Run(const std::vector<std::string>& args);

}  // namespace velmorant::updatesplash

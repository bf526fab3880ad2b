// A private X server for tests that need a display: Xvfb (one screen), or
// Xorg with the dummy video driver (several RandR outputs side by side). It
// listens on a free display number of its own, without a window manager, and
// ends with the object.
//
//   auto x = testing::XServer::Start();
//   if (!x) GTEST_SKIP() << x.error().message();
//   setenv("DISPLAY", (*x)->Display().c_str(), 1);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::testing {

class XServer {
 public:
  // Starts Xvfb with one 1920x1080 screen and waits until it accepts
  // connections: on a free display number, or on `display` (":N", one whose
  // server has ended, to stand for a restart). Fails with "Xvfb is not
  // installed" when it cannot be run, "Xvfb did not start" when it ends first.
  static Result<std::unique_ptr<XServer>> Start(const std::string& display = "");
  // Start on a display number far above the lowest free ones, which the
  // servers that pick their own number take: none of those (other tests
  // running at the same time) takes this number in the moment between its
  // server's end and a Start(display) that stands for a restart.
  static Result<std::unique_ptr<XServer>> StartForRestart();
  // Starts Xorg with the dummy driver and one active output "DUMMY<i>" per
  // size, left to right from (0, 0), the first one primary. Fails with "Xorg
  // or its dummy driver is not installed" when it cannot be run.
  struct Size {
    int width, height;
  };
  static Result<std::unique_ptr<XServer>> StartDummy(const std::vector<Size>& outputs);
  ~XServer();  // ends the server and waits for it

  // ":<number>"
  const std::string& Display() const { return display_; }

 private:
  XServer(pid_t pid, std::string display, std::string dir = "")
      : pid_(pid), display_(std::move(display)), dir_(std::move(dir)) {}
  pid_t pid_;
  std::string display_;
  std::string dir_;  // the dummy server's configuration and log, removed at the end
};

}  // namespace velmorant::testing

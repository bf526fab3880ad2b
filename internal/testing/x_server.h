// A private X server (Xvfb) for tests that need a display: it listens on a
// free display number of its own, without a window manager, and ends with
// the object.
//
//   auto x = testing::XServer::Start();
//   if (!x) GTEST_SKIP() << x.error().message();
//   setenv("DISPLAY", (*x)->Display().c_str(), 1);
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "internal/util/error.h"

namespace velmorant::testing {

class XServer {
 public:
  // Starts Xvfb with one 1920x1080 screen and waits until it accepts
  // connections. Fails with "Xvfb is not installed" when it cannot be run.
  static Result<std::unique_ptr<XServer>> Start();
  ~XServer();  // ends the server and waits for it

  // ":<number>"
  const std::string& Display() const { return display_; }

 private:
  XServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

}  // namespace velmorant::testing

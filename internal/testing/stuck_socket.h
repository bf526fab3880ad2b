// A Unix socket that accepts connections and never writes: what a stopped
// daemon (a bus, an X server) looks like to a client, whose handshake then
// waits for an answer that never comes. Connections stay open until the
// object ends.
//
//   auto s = testing::StuckSocket::Listen(dir.Sub("bus"));
//   setenv("DBUS_SESSION_BUS_ADDRESS", s->BusAddress().c_str(), 1);
//   auto x = testing::StuckSocket::XDisplay();   // DISPLAY=x->Display()
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::testing {

class StuckSocket {
 public:
  // Listens at the socket path `path`.
  static Result<std::unique_ptr<StuckSocket>> Listen(const std::string& path);
  // Listens as X display ":<n>" (/tmp/.X11-unix/X<n>, also in the abstract
  // namespace) for the first free number from 600.
  static Result<std::unique_ptr<StuckSocket>> XDisplay();
  ~StuckSocket();

  const std::string& Path() const { return path_; }
  std::string BusAddress() const { return "unix:path=" + path_; }
  // ":<n>" for a socket made by XDisplay.
  const std::string& Display() const { return display_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  StuckSocket(std::string path, std::string display, std::vector<int> listeners);
  std::string path_, display_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace velmorant::testing

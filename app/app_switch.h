// The Switch features of the application object (app_switch_windows.cpp):
// the console layer built at start-up and the presence watcher.
#pragma once

#include <memory>

namespace velmorant::switchmtp {
class Devices;
}
namespace velmorant::mtp {
class Backend;
}

namespace velmorant::app {

class Face;
struct Services;

// The console layer over `backend` (libmtp when null).
std::shared_ptr<switchmtp::Devices> newSwitchDevices(std::shared_ptr<mtp::Backend> backend);

// Starts the presence watcher in the services' consoleWatch group: a pass at once,
// then one every 6 seconds on the services' switchClock; each change of (connected,
// serial) sends "switch:status" and logs INFO "switch presence". While no
// console is there and the console layer's node watch is live, the next pass
// waits for a USB node to come or go instead (at most an hour). Shutdown
// stops the group.
void startSwitchWatch(const Face& face, const Services& s);

}  // namespace velmorant::app

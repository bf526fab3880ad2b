// The Switch features of the application object (app_switch_windows.cpp):
// the console layer built at start-up and the presence watcher.
#pragma once

#include <memory>

namespace velmorant::switchmtp {
class Devices;
}

namespace velmorant::app {

class App;

// The console layer over the switchBackend option (libmtp when unset).
std::shared_ptr<switchmtp::Devices> newSwitchDevices(App& app);

// Starts the presence watcher in the services' consoleWatch group: a pass at once,
// then one every 6 seconds on the switchClock option; each change of (connected,
// serial) sends "switch:status" and logs INFO "switch presence". While no
// console is there and the console layer's node watch is live, the next pass
// waits for a USB node to come or go instead (at most an hour). Shutdown
// stops the group.
void startSwitchWatch(App& app);

}  // namespace velmorant::app

// The game pads of the application object: the pad service built at
// start-up, its event adapter, and the repairs' hooks.
#pragma once

#include <memory>

namespace velmorant::controller {
class Service;
}

namespace velmorant::app {

class App;
struct Services;

// The pad service with `controllerEmit` (the options' builder, else the
// machine's pads).
std::shared_ptr<controller::Service> newController(App& app);
// Starts the pad service's poll loop in the group of `s`, once the record
// is published.
void startController(const Services& s);
// Stops the poll loop and waits until every pad reader has ended.
void stopController(const Services& s);
// Pauses (true) or resumes the pad input when the service exists.
void pauseController(App& app, bool paused);

}  // namespace velmorant::app

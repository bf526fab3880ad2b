// The game pads of the application object: the pad service built at
// start-up, its event adapter, and the repairs' hooks.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace velmorant::controller {
class Service;
struct RepairHooks;
}  // namespace velmorant::controller
namespace velmorant::platform {
class ProcessSystem;
}

namespace velmorant::app {

class Face;
struct Services;

// Builds a pad service around its emit function (the options' builder).
using ControllerMaker = std::function<std::shared_ptr<controller::Service>(
    std::function<void(std::string_view, const nlohmann::json&)>)>;

// The pad service whose events go to the page through `face`: made by
// `make` when given, else over the machine's pads and `procs`.
std::shared_ptr<controller::Service> newController(
    const ControllerMaker& make, const Face& face,
    const std::shared_ptr<platform::ProcessSystem>& procs);
// Starts the pad service's poll loop in the group of `s`, once the record
// is published.
void startController(const Services& s);
// Stops the poll loop and waits until every pad reader has ended.
void stopController(const Services& s);
// Pauses (true) or resumes the pad input of `s` when the services and the
// pad service exist.
void pauseController(const Services* s, bool paused);

}  // namespace velmorant::app

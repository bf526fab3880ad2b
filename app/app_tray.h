// The window as the tray sees it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "internal/tray/tray.h"
#include "internal/util/error.h"

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// The tray's view of the window: "back up all" and "open the backup folder"
// as the page calls them (through `callBound`, with the operation's name and
// no arguments), the watcher switch over `f` and the services `published`
// gives at each call (null without them), the framework context and the
// real quit of `face`. `face` and `f` must outlive it.
std::shared_ptr<tray::AppController> trayController(
    Face& face, const Facilities& f, std::function<std::shared_ptr<const Services>()> published,
    std::function<Result<nlohmann::json>(const std::string& op)> callBound);

}  // namespace velmorant::app

// The application object as the tray sees it.
#pragma once

#include <memory>

#include "internal/tray/tray.h"

namespace velmorant::app {

class App;

// The tray's view of `app` (which must outlive it): "back up all" and "open
// the backup folder" as the page calls them, the watcher switch, the
// framework context and the real quit.
std::shared_ptr<tray::AppController> trayController(App& app);

}  // namespace velmorant::app

// The monitors of the application object: the layout facility it uses, the
// display watch of the start-up with its event adapter, and the flag that
// keeps the window from being re-fitted while a monitor pick spans it over
// every monitor.
#pragma once

#include <memory>

#include "app/app.h"
#include "internal/domain/domain.h"

namespace velmorant::platform::display {
class DisplaySettings;
}

namespace velmorant::app {

// The layout facility: the options' one, else the system's (XRandR).
std::shared_ptr<platform::display::DisplaySettings> displaySettings(const App& app);
// "display-backup.json" in the user data folder.
std::string displayBackupFile(const App& app);

// The watch's adapter: on "display:changed" in shell mode while no pick
// spans the window, fits the window to its monitor (INFO "shell window
// re-fitted to monitor after display change" when it moved); forwards every
// event.
domain::EmitFunc displayEmit(App& app);
// Starts the display watch in its group of `s` for the whole session.
void startDisplayWatch(App& app, const Services& s);

}  // namespace velmorant::app

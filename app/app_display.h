// The monitors of the application object: the display watch of the start-up, and the flag that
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

// "display-backup.json" in the user data folder.
std::string displayBackupFile(const App& app);

// Starts the display watch in its group of `s` for the whole session: its
// events go to the page, a layout change to the reactions' rule first.
void startDisplayWatch(App& app, const Services& s);

}  // namespace velmorant::app

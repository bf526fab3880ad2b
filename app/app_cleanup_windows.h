// The storage page's bound operations (app_cleanup_windows.cpp) and the
// recovery of a removal job that the program did not finish.
#pragma once

#include <string>

#include "app/app.h"

namespace velmorant::domain {
struct Installation;
}

namespace velmorant::app {

// Opens the launcher's own removal of `inst` and says what the user must do
// there: Steam's uninstall dialog (a Steam game with a numeric app id while
// the "steam" scheme is registered), else the game's store client when
// DetectClients finds it installed (brought up by OpenStoreClient), else the
// Windows list of installed apps. Returns the opener's start error. Reads the
// registry; starts a program or hands over an address.
Result<std::string> openLauncherUninstall(App& app, const domain::Installation& inst);

// Puts back install folders that an interrupted archive job left under their
// removal name and removes its ".partial" archives; logs every action and
// every leftover of an interrupted deletion. Start-up calls it once, before
// the services are published.
void RecoverStorageJobs(const Services& s, const config::Config& c);

}  // namespace velmorant::app

// The play-time tracker's and the toggle hotkey's ties to the application
// object.
#pragma once

#include "internal/domain/domain.h"

namespace velmorant::app {

class App;

// The emit function given to the play-time tracker: a "playtime:changed"
// whose payload carries "startedAt" and a non-empty text "gameId" starts
// adoptRunningGame with that id on a task of the application's group (so
// that the tracker's lock is not held while the monitor starts); every
// event is then forwarded to the page.
domain::EmitFunc playtimeEmit(App& app);

// Starts the toggle hotkey when the services have one: logs INFO
// "game↔launcher toggle hotkey active" ("combo") or WARN "game↔launcher
// toggle hotkey: no combo could be registered".
void startHotkey(App& app);

}  // namespace velmorant::app

// The play-time tracker's and the toggle hotkey's ties to the application
// object.
#pragma once

#include "internal/domain/domain.h"

namespace velmorant::app {

class Face;
struct Services;

// The emit function given to the play-time tracker: every event goes to the
// page (a session's start adopts the game through reactions.cpp).
domain::EmitFunc playtimeEmit(const Face& face);

// Starts the toggle hotkey when the services have one: logs INFO
// "game↔launcher toggle hotkey active" ("combo") or WARN "game↔launcher
// toggle hotkey: no combo could be registered".
void startHotkey(const Services& s);

}  // namespace velmorant::app

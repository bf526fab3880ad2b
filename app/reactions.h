// The program's reactions, in one place: when one part reports something,
// another does something about it. Each rule is a typed callback that the
// reporting part calls (never a match against an event's payload):
//
//   a pad starts driving the interface -> wake the TV
//   the monitor layout changes         -> re-fit the shell's window
//   a play session starts              -> the run monitor adopts the game
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/display/display.h"

namespace velmorant::app {

struct Facilities;
struct ServiceHost;
struct Services;

// A pad that starts driving the interface more than 10 s after the rule was
// made (the start-up: the pads found then do not count) wakes the TV on a
// task of the application's group, when "tvWakeOnController" is on.
std::function<void(const std::string& kind)> padConnected(const ServiceHost& h,
                                                          const Facilities& f);

// In shell mode, while no monitor pick spans the window, a new layout fits
// the window to its monitor (INFO "shell window re-fitted to monitor after
// display change" when it moved).
display::Changed displayChanged(const Facilities& f);

// A session that starts for a game (a non-empty id) makes the run monitor
// adopt the game, on a task of the application's group (so that the
// tracker's lock is not held while the monitor starts), once `published`
// gives services.
std::function<void(const std::string& gameID)> sessionStarted(
    std::function<std::shared_ptr<const Services>()> published);

// Hooks the rules into the services that report their events (the pads and
// the play-time tracker); the display watch takes its rule when it starts.
// Call once the services are built, before they start.
void ConnectReactions(const ServiceHost& h, const Services& s);

}  // namespace velmorant::app

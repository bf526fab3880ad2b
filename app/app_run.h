// Running games from the application object: the run monitor's emit
// adapter, and the two ways a game started outside the program is watched
// (the play-time tracker saw it start; a streaming client started it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/gamerun/monitor.h"

namespace velmorant::app {

class Face;
struct RunState;
struct Services;

// The emit callback given to the run monitor: keeps the game focus of `runs`
// (running, in front) in step with the state and forwards "gamerun:changed"
// once the framework context exists.
gamerun::EmitState runEmit(const Face& face, std::shared_ptr<RunState> runs);

// The monitor's current game as the snapshot engine and the watcher ask for
// it: the game being launched or run, or one whose start has not ended and
// whose processes run (Monitor::Running), if any. May take a process
// snapshot. Safe from any thread.
backup::RunStateFunc activeGameOf(std::shared_ptr<gamerun::Monitor> run);

// Watches a game found running, unless a game is already active or the game
// has no installation, or there are no services. Never reports errors.
void adoptRunningGame(const std::shared_ptr<const Services>& s, const std::string& gameID);

// Watches the game a streaming client just started (method "stream"); nothing
// without services.
void streamLaunched(const std::shared_ptr<const Services>& s, const std::string& gameID);

// The element after the first "--stream-launch" that has one; "" if none.
std::string streamLaunchGameID(const std::vector<std::string>& args);

}  // namespace velmorant::app

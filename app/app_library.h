// The library as the page reads it: every game's view, one game's view and
// the hidden flag, over the published services.
//
//   auto list = app::ListGames(s);   // views of every game with something on disk or saved
#pragma once

#include <string>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/error.h"

namespace velmorant::app {

struct Services;

// The library's views (library::ListViews).
Result<std::vector<domain::GameView>> ListGames(const Services& s);
// One game's view (ErrNotFound "not found" for an unknown id).
Result<domain::GameView> GetGame(const Services& s, const std::string& id);
// Sets the game's hidden flag.
Status HideGame(const Services& s, const std::string& id, bool hidden);

}  // namespace velmorant::app

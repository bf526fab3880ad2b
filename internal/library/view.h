// Package library: the views of the game library the page lists, built from
// the database rows of each game and the store clients' state.
//
//   auto views = library::ListViews(machine, db);  // every game with something to show
//   auto one = library::ViewOf(machine, db, game);
#pragma once

#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}
namespace velmorant::sqlite {
class Store;
}

namespace velmorant::library {

// The game with its installations (client presence and build filled, their
// clients read from the machine's registry and Steam places), save
// locations and snapshots, and whether any installation is on disk. Reads
// the database and looks at the disk; a database error passes unchanged.
Result<domain::GameView> ViewOf(const platform::Machine& machine, const sqlite::Store& db,
                                const domain::Game& game);

// Views of every game with an installation, a save location or a snapshot,
// by lower-cased name (bytes); a view that cannot be built is logged WARN
// "build game view" and left out. Fails only when the games cannot be read.
Result<std::vector<domain::GameView>> ListViews(const platform::Machine& machine,
                                                const sqlite::Store& db);

}  // namespace velmorant::library

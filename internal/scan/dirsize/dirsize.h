// Package dirsize: measures how much disk space each installed copy of a game
// takes, in the background, and keeps the figure in the database with the
// time of measuring. A figure younger than 24 hours is not measured again
// unless the pass is forced. Each new figure is announced as "inst:size"
// {"id", "gameId", "size"}.
//
//   dirsize::Service sizes(store, emit);
//   sizes.Run(ctx, /*force=*/false);   // on a background task of its own
#pragma once

#include "internal/domain/domain.h"
#include "internal/util/context.h"

namespace velmorant::sqlite {
class Store;
}

namespace velmorant::dirsize {

class Service {
 public:
  // A pass over `db` (which must outlive it) announcing through `emit`.
  Service(sqlite::Store* db, domain::EmitFunc emit) : db(db), emit(std::move(emit)) {}

  // One pass over every installation. Silent when the installations cannot
  // be listed; a figure that cannot be stored logs WARN "dirsize: update"
  // ("id", "err") and sends no event. Figures are written a few dozen per
  // transaction and announced once written. Stops before the next
  // installation when `ctx` is cancelled (a folder walk already running is
  // finished; what was measured is still stored). The 24-hour rule uses
  // `ctx.clock()`. Blocks for the folder walks; passes may overlap.
  void Run(const Context& ctx, bool force) const;

 private:
  sqlite::Store* db = nullptr;
  domain::EmitFunc emit;  // may be empty: nothing is announced
};

}  // namespace velmorant::dirsize

// The backup-root operations of the window: the usage count of a folder and
// the move of every backup to another folder, with "backuproot:progress".
#pragma once

#include "internal/backup/engine.h"
#include "internal/util/clock.h"

namespace velmorant::app {

class Face;

// The progress callback of one move: each report becomes a
// "backuproot:progress" event, at most one per 100 ms by `clock`; the first
// report and the one with done reaching total are always sent. Nothing is
// sent (and no time noted) while there is no framework context.
backup::RelocateProgressFunc relocateEmit(const Face& face, const Clock& clock);

}  // namespace velmorant::app

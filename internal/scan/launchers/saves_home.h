// Where a game's saves live now when its Proton prefix moved: Steam's "Move
// install folder" moves a Proton game's compatdata\<id> with it, so a save
// location inside the old prefix names a place no game reads any more. The
// restore asks here for the location it writes to.
//
//   auto to = launchers::RestoreLocation(machine, db, *loc);  // the location itself, or its twin
//   if (!to) return Fail(to.error());  // Russian text: where the saves are now
#pragma once

#include "internal/domain/domain.h"
#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}
namespace velmorant::sqlite {
class Ops;
}

namespace velmorant::launchers {

// The location a restore of `loc` writes to: `loc` itself unless it lies in a
// Proton prefix that no longer exists (its drive_c is gone); then the game's
// stored location at the same path below the game's current Proton prefix
// (its installations' runtimes on `machine`, launchers::SteamPlaces).
// Without one it fails with "префикс Proton <old> больше не существует:
// сохранения игры теперь в <new>, пересканируйте библиотеку" when the game
// has a current prefix, else
// "префикс Proton <old> больше не существует, а другого префикса у игры нет —
// восстанавливать некуда". Reads the store and the file system.
Result<domain::SaveLocation> RestoreLocation(const platform::Machine& machine,
                                             const sqlite::Ops& db, domain::SaveLocation loc);

}  // namespace velmorant::launchers

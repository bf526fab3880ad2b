/*
 * Redirects a save location out of a vanished Proton prefix by looking for the same relative path
 * among the game's stored locations, under the prefixes of its native Steam installations.
 */
#include "internal/scan/launchers/saves_home.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::launchers {

Result<domain::SaveLocation> RestoreLocation(const platform::Machine& machine,
                                             const sqlite::Ops& db, domain::SaveLocation loc) {
  // Paths outside a Proton prefix, or in one that still has drive_c, return here before the store
  // is read.
  const std::optional<ProtonPath> in = SplitProtonPath(loc.Path);
  if (!in || fs::IsDirectory(winpath::Join(in->prefix, "drive_c"))) return loc;
  auto insts = db.ListInstallations(loc.GameID);
  if (!insts) return Fail(insts.error());
  SteamPlaces::Read(machine).Annotate(*insts);
  auto locs = db.ListSaveLocations(loc.GameID);
  if (!locs) return Fail(locs.error());
  std::string now;
  for (const domain::Installation& inst : *insts) {
    if (inst.Client != domain::GameClient::NativeSteam || inst.Prefix.empty() ||
        winpath::EqualFold(inst.Prefix, in->prefix))
      continue;
    const std::string twin = in->rel.empty() ? inst.Prefix : winpath::Join(inst.Prefix, in->rel);
    for (const domain::SaveLocation& l : *locs)
      if (winpath::EqualFold(l.Path, twin)) return l;
    // Keeps the first candidate for the error text only; the loop goes on, since a later
    // installation may have a stored match.
    if (now.empty()) now = twin;
  }
  if (!now.empty())
    return Fail(Errorf(
        "префикс Proton {} больше не существует: сохранения игры теперь в {}, пересканируйте "
        "библиотеку",
        in->prefix, now));
  // Reached when every installation was skipped, so no candidate path exists to name.
  return Fail(Errorf(
      "префикс Proton {} больше не существует, а другого префикса у игры нет — восстанавливать "
      "некуда",
      in->prefix));
}

}  // namespace velmorant::launchers

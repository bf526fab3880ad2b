// The Battle.net scanner: uninstall entries removed through Battle.net or
// published by Blizzard.
#include "internal/platform/fs/fs.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {

// Filters the uninstall entries down to games that are present on disk. A cancelled scan returns
// what it has as a normal result.
Result<std::vector<ScanItem>> BattleNetScanner::Scan(const Context& ctx,
                                                     const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  for (const uninstallEntry& e : readUninstallEntries(machine)) {
    if (ctx.Done()) return items;
    // Either text is enough, and both are lower-cased first because their letter case is not
    // fixed.
    bool bnet = strutil::Contains(strutil::ToLower(e.UninstallString), "battle.net") ||
                strutil::Contains(strutil::ToLower(e.Publisher), "blizzard");
    if (!bnet) continue;
    if (e.InstallLocation.empty() || !fs::IsDirectory(e.InstallLocation)) continue;
    std::string exe = findPrimaryExe(e.InstallLocation, e.DisplayName);
    // The client's own entry can pass the test above as well, so its program name and folders are
    // checked here to keep it from being listed as a game.
    if (exe.empty() || isStoreClientInstall(e.InstallLocation, exe)) continue;
    items.push_back(newItem("battlenet", e.DisplayName, e.InstallLocation, exe, now));
  }
  return items;
}

}  // namespace velmorant::launchers

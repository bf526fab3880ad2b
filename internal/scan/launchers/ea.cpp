// The EA scanner: uninstall entries published by Electronic Arts or removed
// through the EA app.
#include "internal/platform/fs/fs.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {

Result<std::vector<ScanItem>> EAScanner::Scan(const Context& ctx,
                                              const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  for (const uninstallEntry& e : readUninstallEntries(machine)) {
    // A cancelled scan still succeeds and hands back the items gathered so far.
    if (ctx.Done()) return items;
    std::string publisher = strutil::ToLower(e.Publisher);
    // The needles are lower-case, so both texts are lowered before the search. One match is
    // enough: an entry with another publisher still counts when its uninstall command mentions the
    // app.
    bool ea = strutil::Contains(publisher, "electronic arts") ||
              strutil::Contains(publisher, "ea games") ||
              strutil::Contains(strutil::ToLower(e.UninstallString), "ea desktop");
    if (!ea) continue;
    // An uninstall entry can outlive its folder, so the folder is checked on disk before the walk
    // for an executable.
    if (e.InstallLocation.empty() || e.DisplayName.empty() || !fs::IsDirectory(e.InstallLocation))
      continue;
    std::string exe = findPrimaryExe(e.InstallLocation, e.DisplayName);
    if (exe.empty() || isStoreClientInstall(e.InstallLocation, exe)) continue;
    items.push_back(newItem("ea", e.DisplayName, e.InstallLocation, exe, now));
  }
  return items;
}

}  // namespace velmorant::launchers

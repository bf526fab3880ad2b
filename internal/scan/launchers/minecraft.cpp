// The Minecraft scanner: the game folder of the official launcher and of
// three other Minecraft launchers. Every item carries the grouping key
// "minecraft"; a folder without an executable is reported with the
// "_no_exe_" sentinel so it still counts as installed while the folder exists.
//
// The per-user store-app folder (LOCALAPPDATA\Packages) is not a candidate:
// it exists on every system, holds every store app and would report
// Minecraft everywhere.
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/ids.h"

namespace velmorant::launchers {
namespace {

struct candidateDir {
  std::string Dir;
  std::string Label;
};

std::vector<candidateDir> candidates(const platform::Machine& machine) {
  std::vector<candidateDir> out;
  // An unset APPDATA would make ".minecraft" a relative path; leave it out.
  std::string appData = machine.Getenv("APPDATA");
  if (!appData.empty())
    out.push_back({winpath::Join(appData, ".minecraft"), "Minecraft (.minecraft)"});
  for (const std::string& drive : windowsFixedDrives(machine)) {
    out.push_back({winpath::Join(drive, "X Minecraft Launcher"), "X Minecraft Launcher"});
    out.push_back({winpath::Join(drive, "xmcl"), "XMCL"});
    out.push_back({winpath::Join(drive, "FennLauncher"), "FennLauncher"});
  }
  return out;
}

}  // namespace

Result<std::vector<ScanItem>> MinecraftScanner::Scan(const Context& ctx,
                                                     const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  for (const candidateDir& c : candidates(machine)) {
    if (ctx.Done()) return items;
    if (!fs::IsDirectory(c.Dir)) continue;
    std::string exe = findPrimaryExe(c.Dir, "minecraft");
    if (exe.empty()) exe = winpath::Join(c.Dir, domain::NoExeSentinel);
    std::string title = c.Label.empty() ? "Minecraft (" + winpath::Base(c.Dir) + ")" : c.Label;
    ScanItem it = newItem("minecraft", title, c.Dir, exe, now);
    it.GameKey = "minecraft";
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace velmorant::launchers

// The Ubisoft scanner: one item per install key under
// SOFTWARE\Ubisoft\Launcher\Installs and its WOW6432Node twin; the key name is
// the launcher's id of the game.
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"

namespace velmorant::launchers {

Result<std::vector<ScanItem>> UbisoftScanner::Scan(const Context& ctx,
                                                   const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  forEachSubKey(machine,
                {"SOFTWARE\\Ubisoft\\Launcher\\Installs",
                 "SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs"},
                ctx, [&](const std::string& id, const platform::RegKey& k) {
                  std::string dir = regText(k, "InstallDir");
                  if (dir.empty() || !fs::IsDirectory(dir)) return;
                  std::string title = winpath::Base(winpath::Clean(dir));
                  std::string exe = findPrimaryExe(dir, title);
                  if (exe.empty()) return;
                  ScanItem it = newItem("ubisoft", title, dir, exe, now);
                  it.SourceAppID = id;
                  it.LaunchURI = "uplay://launch/" + id + "/0";
                  items.push_back(std::move(it));
                });
  return items;
}

}  // namespace velmorant::launchers

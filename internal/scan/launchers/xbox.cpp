// The Xbox scanner: the game folders inside "XboxGames" at the root of each
// fixed drive.
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {

// Walks the XboxGames folder of each fixed drive and makes an item from every subfolder in which
// findPrimaryExe finds an executable. Drives where that folder is absent or unreadable are passed
// over, and cancellation returns the items gathered so far as a success.
Result<std::vector<ScanItem>> XboxScanner::Scan(const Context& ctx,
                                                const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  for (const std::string& drive : windowsFixedDrives(machine)) {
    const std::string dir = winpath::Join(drive, "XboxGames");
    if (!fs::IsDirectory(dir)) continue;
    auto entries = fs::ReadDir(dir);
    if (!entries) continue;
    for (const fs::FileInfo& e : *entries) {
      if (ctx.Done()) return items;
      if (!e.isDir) continue;
      std::string root = winpath::Join(dir, e.name);
      std::string content = winpath::Join(root, "Content");
      // The executable is looked for in Content when that folder exists, but the item's root stays
      // the outer game folder.
      std::string search = fs::IsDirectory(content) ? content : root;
      std::string title = strutil::TrimSpace(e.name);
      std::string exe = findPrimaryExe(search, title);
      if (exe.empty()) continue;
      items.push_back(newItem("xbox", title, root, exe, now));
    }
  }
  return items;
}

}  // namespace velmorant::launchers

// The GOG scanner: one item per game key under SOFTWARE\GOG.com\Games and its
// WOW6432Node twin.
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"

namespace velmorant::launchers {

Result<std::vector<ScanItem>> GOGScanner::Scan(const Context& ctx,
                                               const platform::Machine& machine) {
  std::vector<ScanItem> items;
  const int64_t now = ctx.clock().NowUnix();
  forEachSubKey(machine, {"SOFTWARE\\GOG.com\\Games", "SOFTWARE\\WOW6432Node\\GOG.com\\Games"}, ctx,
                [&](const std::string&, const platform::RegKey& k) {
                  std::string name = regText(k, "gameName");
                  std::string path = regText(k, "path");
                  std::string exe = regText(k, "exe");
                  std::string id = regText(k, "gameID");
                  if (name.empty() || path.empty()) return;
                  // Joined before the existence check, which would otherwise test a relative path:
                  // "bin\foo.exe" under "D:\GOG\Foo" becomes "D:\GOG\Foo\bin\foo.exe", and an
                  // absolute value is kept.
                  if (!exe.empty() && !winpath::IsAbs(exe)) exe = winpath::Join(path, exe);
                  // An executable named in the registry wins while it exists, whatever its size;
                  // findPrimaryExe searches the folder only when the value is empty or stale, and
                  // an empty result drops the entry.
                  if (exe.empty() || !fs::Exists(exe)) exe = findPrimaryExe(path, name);
                  if (exe.empty()) return;
                  ScanItem it = newItem("gog", name, path, exe, now);
                  it.SourceAppID = id;
                  // Without an id the address would name no title, so LaunchURI stays empty.
                  if (!id.empty()) it.LaunchURI = "goggalaxy://openGameView/" + id;
                  items.push_back(std::move(it));
                });
  return items;
}

}  // namespace velmorant::launchers

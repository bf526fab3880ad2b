// The Windows uninstall lists, read by the EA and Battle.net scanners.
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/internal.h"

namespace velmorant::launchers {

// Collects the installed programs listed in three registry keys as uninstallEntry records.
// readUninstallEntries fills an entry from each subkey and, where no install folder is given, asks
// installLocationFromIcon to derive one from the path of the program's icon. Entries keep the
// order of the lists, and one program may appear in more than one of them.
std::string installLocationFromIcon(std::string_view displayIcon) {
  // Without a comma, find returns npos and substr takes the whole text, so an icon without an
  // index works as well.
  std::string_view icon = displayIcon.substr(0, displayIcon.find(','));
  // DisplayIcon is commonly a quoted path ("\"C:\G\x.exe\",0"); the quotes are
  // not part of the path.
  while (!icon.empty() && (icon.front() == '"' || icon.front() == ' ')) icon.remove_prefix(1);
  while (!icon.empty() && (icon.back() == '"' || icon.back() == ' ')) icon.remove_suffix(1);
  if (icon.empty()) return "";
  return winpath::Dir(icon);
}

std::vector<uninstallEntry> readUninstallEntries(const platform::Machine& machine) {
  constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  constexpr std::string_view kUninstall32 =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::pair<platform::Hive, std::string_view> keys[] = {
      {platform::Hive::LocalMachine, kUninstall},
      {platform::Hive::LocalMachine, kUninstall32},
      {platform::Hive::CurrentUser, kUninstall},
  };
  const auto& reg = machine.Registry();
  std::vector<uninstallEntry> out;
  for (const auto& [hive, path] : keys) {
    auto key = reg.OpenKey(hive, path);
    // A list that can't be opened is skipped, and the other lists still contribute.
    if (!key) continue;
    for (const std::string& sub : key->SubKeyNames()) {
      auto k = key->OpenSubKey(sub);
      if (!k) continue;
      uninstallEntry e{regText(*k, "DisplayName"), regText(*k, "Publisher"),
                       regText(*k, "InstallLocation"), regText(*k, "UninstallString"),
                       regText(*k, "DisplayIcon")};
      if (e.DisplayName.empty()) continue;
      // A stated folder wins. The icon is just the fallback: "C:\G\x.exe,0" yields the folder of
      // x.exe.
      if (e.InstallLocation.empty() && !e.DisplayIcon.empty())
        e.InstallLocation = installLocationFromIcon(e.DisplayIcon);
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace velmorant::launchers

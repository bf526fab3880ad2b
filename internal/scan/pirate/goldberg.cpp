/*
 * Lists the emulator's per-app save folders by reading one directory and keeping the subfolders
 * whose names parse as integers.
 */
#include "internal/scan/pirate/goldberg.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/numbers.h"

namespace velmorant::pirate {

std::optional<int64_t> parseSignedInt64(std::string_view text) { return strutil::ParseInt(text); }

std::vector<GoldbergSave> ListGoldbergSaves(const platform::Machine& machine) {
  const std::string appData = machine.Getenv("APPDATA");
  if (appData.empty()) return {};
  const std::string root = winpath::Join(appData, "Goldberg SteamEmu Saves");
  // Nothing below sorts, so the result has the order ReadDir gives.
  auto entries = fs::ReadDir(root);
  if (!entries) return {};
  std::vector<GoldbergSave> out;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir) continue;
    // The path keeps the name as found: "+1200" gives AppID 1200 but a path ending in "+1200".
    if (auto id = parseSignedInt64(e.name)) out.push_back({*id, winpath::Join(root, e.name)});
  }
  return out;
}

}  // namespace velmorant::pirate

// Package pirate: save folders of the Goldberg Steam emulator.
//
// The emulator keeps one folder per Steam app id under
// %APPDATA%\Goldberg SteamEmu Saves; the matcher turns each into a save
// location of the game with that app id.
//
//   for (const pirate::GoldbergSave& s : pirate::ListGoldbergSaves(machine)) use(s.AppID, s.Path);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::platform {
class Machine;
}

namespace velmorant::pirate {

struct GoldbergSave {
  int64_t AppID = 0;  // the folder's name read as a decimal number
  std::string Path;   // the folder's full path
  bool operator==(const GoldbergSave&) const = default;
};

// The folders of "Goldberg SteamEmu Saves" in the machine's APPDATA whose
// whole name is a signed decimal 64-bit integer (optional "+" or "-"), sorted
// by name. Empty when APPDATA is unset or the folder cannot be listed; files
// and other names are skipped. Reads the environment and the file system;
// any thread.
std::vector<GoldbergSave> ListGoldbergSaves(const platform::Machine& machine);

// `text` read whole as a signed decimal 64-bit integer ("+480", "-1", "480");
// nullopt for anything else (empty, no digits, other characters, overflow).
std::optional<int64_t> parseSignedInt64(std::string_view text);

}  // namespace velmorant::pirate

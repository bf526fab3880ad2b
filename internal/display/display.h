// Package display: the monitors attached to the desktop, making one of them
// the only active (and primary) one after saving the layout to a backup
// file, putting that layout back, and a watch that reports layout changes as
// "display:changed".
//
//   auto& ds = *platform::display::Settings();
//   std::string backup = display::backupPath(dataDir);
//   if (Status st = display::MakeSole(ds, backup, "HDMI-1"); !st) show(st.error());
//   ...
//   (void)display::RestoreSaved(ds, backup);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant {
class Context;
}
namespace velmorant::platform::display {
class DisplaySettings;
}

namespace velmorant::display {

// One active monitor; also the element of "display:changed" and of the
// backup file.
struct Monitor {
  std::string ID;    // "id": the output's name
  std::string Name;  // "name": the monitor's name, else the output's
  int32_t Width = 0, Height = 0;
  int32_t PositionX = 0, PositionY = 0;
  bool IsPrimary = false;
  bool IsEnabled = true;  // always true in a listing
  bool operator==(const Monitor&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Monitor& m);

using DisplaySettings = platform::display::DisplaySettings;

// The active monitors. Blocks on the display server.
Result<std::vector<Monitor>> List(DisplaySettings& ds);

// Makes `id` the only active monitor. Fails with "no displays found",
// "target %q not in active monitor list", the layout's own errors, or "save
// display backup: <cause>" when the layout could not be saved first (then
// nothing changes). With one monitor it does nothing and writes nothing, so
// the first saved layout survives.
Status MakeSole(DisplaySettings& ds, const std::string& backupFile, const std::string& id);

// Puts back the layout of the backup file and deletes the file once every
// step succeeded; without a file it succeeds. A read error is returned; a
// damaged file (no JSON, or not a list of monitors with fields of their
// types) is kept aside as "<file>.bad-<stamp>", logged, and its error
// ("<file>: not a list of monitors") returned; the layout's error (the file
// stays for another try) is returned. Never throws.
Status RestoreSaved(DisplaySettings& ds, const std::string& backupFile);

// Every `interval` (the first time one interval after start) until `ctx`
// ends: lists the monitors (a failure skips the tick, so a display that
// comes up later is found; when the facility says none can come up, as
// without $DISPLAY, the next try is kNoDisplayRetry later) and emits "display:changed" with the
// list when the layout differs from the one remembered (watcher rules below), after calling
// `changed` (when given) with the new list. Sleeps on the context's clock.
inline constexpr std::chrono::hours kNoDisplayRetry{1};
using Emit = std::function<void(std::string_view name, const nlohmann::json& payload)>;
using Changed = std::function<void(const std::vector<Monitor>& list)>;
void Watch(const Context& ctx, DisplaySettings& ds, const Emit& emit,
           std::chrono::milliseconds interval = std::chrono::seconds(5),
           const Changed& changed = nullptr);

// The layout text of a listing: "id|WxH@x,y" per monitor, joined by ";".
// Primary flags and names are not part of it. Pure.
std::string fingerprint(const std::vector<Monitor>& list);

// What the watch does with each listing: the first non-empty layout is only
// remembered; one that differs from a remembered non-empty one is reported
// (true) and remembered; an empty listing forgets, so the next layout is
// remembered silently.
class Watcher {
 public:
  bool Changed(const std::vector<Monitor>& list);

 private:
  std::string last_;
};

// "display-backup.json" in `dataDir` (Windows form).
std::string backupPath(const std::string& dataDir);
// Writes the list as a two-space-indented JSON array, atomically.
Status saveBackup(const std::string& path, const std::vector<Monitor>& list);
// The saved list and whether a file existed; a read or JSON error fails.
Result<std::pair<std::vector<Monitor>, bool>> loadBackup(const std::string& path);

}  // namespace velmorant::display

// The settings page's pad report and the pad repairs: the slot probe, the
// removal of the streaming host's virtual pads and the rebuild of a USB pad.
// The repairs reach the streaming host and its elevated helper only through
// the hooks they are given.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/controller/controller.h"

namespace velmorant::controller {

inline constexpr std::string_view kNoService = "контроллер не запущен";

struct GamepadReport {
  std::optional<std::vector<SlotInfo>> slots;  // none when the slots failed
  std::optional<std::vector<PadDevice>> devices;
  int vigemPads = -1;
  std::optional<std::vector<std::string>> hid;
  std::optional<std::vector<std::string>> sources;
  std::string kind;
  std::string error;  // omitted when empty
};
void to_json(nlohmann::json& j, const GamepadReport& r);

// The report of `svc` (null: no controller service). Never fails; each part
// that cannot be read stays empty. Blocks on sysfs and /proc reads.
GamepadReport GetGamepadReport(Service* svc);

// Labels of the running remapping programs, each once; none when the
// process list cannot be read.
std::optional<std::vector<std::string>> remapperSources(platform::ProcessSystem& procs);

// Slot activity over 3 s; "контроллер не запущен" without a service.
Result<std::array<bool, 4>> ProbeSlotActivity(Service* svc);

struct PadOpResult {
  int before = 0;
  int after = 0;
  std::string note;  // omitted when empty
};
void to_json(nlohmann::json& j, const PadOpResult& r);

// What a repair asks the streaming host's elevated helper to do: with no
// device, restart the host's service; with one, rebuild that device only.
struct PadApplyRequest {
  std::string rebuildDevice;
};

struct RepairHooks {
  // One progress line ("pads:progress").
  std::function<void(const std::string&)> emit;
  // Runs the step under the streaming host's single-operation guard; its
  // refusal is the result.
  std::function<Status(const std::function<Status()>&)> guard;
  // Whether the streaming host is installed.
  std::function<bool()> hostInstalled;
  // Runs the elevated helper; progress lines go to the given callback.
  std::function<Status(const PadApplyRequest&, const std::function<void(const std::string&)>&)>
      apply;
  const Clock* clock = &SystemClock();
};

// Restarts the streaming host so that it frees its virtual pads, then waits
// up to 10 s for the bus to empty.
Result<PadOpResult> RemoveSunshinePads(Service* svc, const RepairHooks& hooks);
// Removes and re-detects the USB pad `instanceId` as Devices lists it, then
// waits up to 15 s for it to come back.
Result<PadOpResult> RebuildPad(Service* svc, const RepairHooks& hooks,
                               const std::string& instanceId);

// The root step of the rebuild: refuses `instanceId` unless `svc`'s own
// inventory lists it as a pad that can be rebuilt ("<id> is not a USB pad of
// this machine" for a disk, a keyboard, a hub, a Bluetooth or virtual pad),
// then rebuilds it with pads::RebuildUSBDevice below `sysRoot` through
// `write`. Blocks on sysfs.
Status RebuildListedPad(Service& svc, const std::string& sysRoot, const std::string& instanceId,
                        const pads::SysfsWriter& write = pads::WriteSysfs);

}  // namespace velmorant::controller

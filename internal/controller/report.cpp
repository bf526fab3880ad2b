/*
 * Builds the gamepad report and carries out the pad repairs. GetGamepadReport asks the service
 * part by part, keeps what can be read and lets inferSlots fill in a slot that the service left
 * unknown. RemoveSunshinePads and RebuildPad share one course: check the service's own view, run
 * the helper inside the caller's guard, then poll the service once a second for the outcome. A
 * refusal or a failed helper run is an error, whereas a pad that stays away or virtual pads that
 * remain give a success with a note.
 */
#include "internal/controller/report.h"

#include <fmt/format.h>

#include "internal/util/strings.h"

namespace velmorant::controller {

namespace {

struct remapper {
  // Must be lower case and end in .exe, the form to which remapperSources brings a process name
  // before comparing.
  const char* exe;
  const char* label;
};
constexpr remapper remapperPrograms[] = {
    {"sunshine.exe", "Sunshine (виртуальный геймпад для Moonlight)"},
    {"steam.exe", "Steam (Steam Input)"},
    {"ds4windows.exe", "DS4Windows"},
    {"dsx.exe", "DSX"},
    {"x360ce.exe", "x360ce"},
    {"betterjoy.exe", "BetterJoy"},
    {"inputmapper.exe", "InputMapper"},
    {"rewasd.exe", "reWASD"},
    {"rewasdengine.exe", "reWASD"},
};

// Only "exactly one slot and one XInput device" names the device's slot.
void inferSlots(GamepadReport& r) {
  if (!r.slots || !r.devices) return;
  int connected = 0, slot = -1;
  // Keeps the last connected slot, which is used below only when it is also the single one.
  for (const auto& s : *r.slots)
    if (s.connected) ++connected, slot = s.slot;
  PadDevice* only = nullptr;
  int xinput = 0;
  for (auto& d : *r.devices)
    if (d.xinput) ++xinput, only = &d;
  // The count is tested before `only` is dereferenced, as it is null without an XInput device. A
  // slot already known, for example from an LED, is left alone.
  if (connected == 1 && xinput == 1 && only->slot < 0) {
    only->slot = slot;
    only->slotHow = "only-pad";
  }
}

constexpr auto kPollEvery = std::chrono::seconds(1);

}  // namespace

std::optional<std::vector<std::string>> remapperSources(platform::ProcessSystem& procs) {
  auto snap = procs.Snapshot();
  if (!snap) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& p : *snap) {
    // Programs here run without the ".exe" of their Windows builds.
    std::string name = strutil::ToLowerASCII(p.name);
    // "steam" becomes "steam.exe", while "reWASDEngine.exe" is just lowered; both then fit the
    // table.
    if (!strutil::HasSuffix(name, ".exe")) name += ".exe";
    for (const auto& r : remapperPrograms)
      if (name == r.exe && std::find(out.begin(), out.end(), r.label) == out.end())
        out.push_back(r.label);
  }
  return out;
}

GamepadReport GetGamepadReport(Service* svc) {
  GamepadReport r;
  if (!svc) {
    r.error = kNoService;
    return r;
  }
  if (auto slots = svc->Slots())
    r.slots = std::move(*slots);
  else
    r.error = slots.error().message();
  r.hid = svc->HIDPads();
  r.devices = svc->Devices();
  // Has to follow both reads above, since it compares the slots with the devices.
  inferSlots(r);
  r.vigemPads = svc->ViGEmPads();
  r.kind = svc->Kind();
  // Without a process source the field stays empty, as it does when the snapshot fails.
  if (svc->platform().procs) r.sources = remapperSources(*svc->platform().procs);
  return r;
}

void to_json(nlohmann::json& j, const GamepadReport& r) {
  auto opt = [](const auto& o) { return o ? nlohmann::json(*o) : nlohmann::json(nullptr); };
  j = nlohmann::json{{"slots", opt(r.slots)},     {"devices", opt(r.devices)},
                     {"vigemPads", r.vigemPads},  {"hid", opt(r.hid)},
                     {"sources", opt(r.sources)}, {"kind", r.kind}};
  if (!r.error.empty()) j["error"] = r.error;
}

Result<std::array<bool, 4>> ProbeSlotActivity(Service* svc) {
  if (!svc) return Fail(Error(std::string(kNoService)));
  return svc->SlotActivity(std::chrono::seconds(3));
}

void to_json(nlohmann::json& j, const PadOpResult& r) {
  j = nlohmann::json{{"before", r.before}, {"after", r.after}};
  if (!r.note.empty()) j["note"] = r.note;
}

Result<PadOpResult> RemoveSunshinePads(Service* svc, const RepairHooks& hooks) {
  if (!svc) return Fail(Error(std::string(kNoService)));
  PadOpResult r;
  r.before = svc->ViGEmPads();
  // A count of 0 passes: the host is then restarted even though it holds no pad.
  if (r.before < 0) return Fail(Error("uinput недоступен — виртуальных падов Sunshine нет"));
  Status ran = hooks.guard([&]() -> Status {
    if (!hooks.hostInstalled()) return Fail(Error("Sunshine не установлен"));
    hooks.emit(fmt::format("Виртуальных падов uinput: {}. Перезапускаю Sunshine…", r.before));
    return hooks.apply(PadApplyRequest{}, hooks.emit);
  });
  if (!ran) return Fail(ran.error());
  // Looks before it waits, so a bus that is already empty costs no time and ten misses cost 10 s.
  // A count of -1 does not end the loop, and it gets no note.
  for (int i = 0; i < 10; ++i) {
    r.after = svc->ViGEmPads();
    if (r.after == 0) break;
    hooks.clock->SleepFor(std::stop_token{}, kPollEvery);
  }
  if (r.after > 0)
    r.note =
        "остались виртуальные пады uinput — их держит другая программа (Steam Input и т.п.) или "
        "активный стрим Moonlight";
  hooks.emit(fmt::format("Осталось виртуальных падов: {}", r.after));
  return r;
}

Result<PadOpResult> RebuildPad(Service* svc, const RepairHooks& hooks,
                               const std::string& instanceId) {
  if (!svc) return Fail(Error(std::string(kNoService)));
  std::optional<PadDevice> dev;
  if (auto devices = svc->Devices())
    for (const auto& d : *devices)
      if (d.instanceId == instanceId && d.rebuild) {
        // Copied because the list ends with this if, while the id and name are needed until the
        // end. The id is compared exactly, including case.
        dev = d;
        break;
      }
  if (!dev)
    return Fail(Error(
        "этот пад нельзя пересобрать (виртуальный, Bluetooth или уже отключён) — обнови список"));
  Status ran = hooks.guard([&]() -> Status {
    hooks.emit("Пересобираю «" + dev->name + "» — пад пропадёт на несколько секунд…");
    return hooks.apply(PadApplyRequest{dev->instanceId}, hooks.emit);
  });
  if (!ran) return Fail(ran.error());
  PadOpResult r;
  // Here before and after are presence, 1 or 0, not a count of pads.
  r.before = 1;
  for (int i = 0; i < 15; ++i) {
    if (svc->DevicePresent(dev->instanceId)) {
      r.after = 1;
      break;
    }
    hooks.clock->SleepFor(std::stop_token{}, kPollEvery);
  }
  if (r.after == 0) r.note = "пад не появился снова — переподключи его кабель или донгл";
  hooks.emit(r.after == 1 ? "Пад снова в системе ✅" : "ВНИМАНИЕ: " + r.note);
  return r;
}

Status RebuildListedPad(Service& svc, const std::string& sysRoot, const std::string& instanceId,
                        const pads::SysfsWriter& write) {
  // Stays false when the device list cannot be read, so the rebuild is refused then too.
  bool listed = false;
  if (auto devices = svc.Devices())
    for (const auto& d : *devices) listed = listed || (d.instanceId == instanceId && d.rebuild);
  if (!listed) return Fail(Errorf("{} is not a USB pad of this machine", instanceId));
  return pads::RebuildUSBDevice(sysRoot, instanceId, write);
}

}  // namespace velmorant::controller

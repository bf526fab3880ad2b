// What the settings page asks about the pads: the device tree's pad devices,
// the XInput slots, the HID pads held open, the virtual pad bus, and the slot
// probe.
#include <fmt/format.h>

#include <map>

#include "internal/controller/controller.h"
#include "internal/controller/hid.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::controller {

namespace {

// The pause between two rounds of SlotActivity; a probe has to last longer than this to compare
// anything.
constexpr auto kProbeEvery = std::chrono::milliseconds(40);

// Only s is lowered, so part must be given in lower case or it never matches.
bool lowerContains(std::string_view s, std::string_view part) {
  return strutil::ToLowerASCII(s).find(part) != std::string::npos;
}

}  // namespace

// Turns an interface path into the instance id used as a key here: the prefix and the class GUID
// go, "#" becomes a backslash, and all is upper case. "\\?\hid#vid_054c&pid_0ce6#7&1#{...}"
// becomes "HID\VID_054C&PID_0CE6\7&1". The last "#{" is the cut; a path without one is kept to its
// end.
std::string instanceIDFromInterface(std::string_view path) {
  if (strutil::HasPrefix(path, "\\\\?\\")) path.remove_prefix(4);
  if (auto cut = path.rfind("#{"); cut != std::string_view::npos) path = path.substr(0, cut);
  return strutil::ToUpperASCII(strutil::ReplaceAll(path, "#", "\\"));
}

// Gives 0 when the marker is absent, when fewer than four characters follow it or when they aren't
// hex. The marker must be upper case, as it is searched in an upper-cased copy; an empty one
// matches at the start.
uint16_t hex4After(std::string_view id, std::string_view marker) {
  std::string up = strutil::ToUpperASCII(id);
  auto at = up.find(marker);
  if (at == std::string::npos || up.size() < at + marker.size() + 4) return 0;
  return strutil::ParseUint<uint16_t>(std::string_view(up).substr(at + marker.size(), 4), 16)
      .value_or(0);
}

pads::VidPid vidPidFromID(std::string_view id) {
  pads::VidPid ids{hex4After(id, "VID_"), hex4After(id, "PID_")};
  std::string up = strutil::ToUpperASCII(id);
  // Tests for the markers, not for zero values, so an id that has either one never takes the
  // Bluetooth form. There, "_VID&" is 5 characters and the source 4, so the vendor starts at v + 9
  // and needs a length of v + 13.
  if (up.find("VID_") == std::string::npos && up.find("PID_") == std::string::npos) {
    // A Bluetooth HID id: "_VID&0002054C_PID&0CE6", the vendor behind the
    // four digits of its source.
    if (auto v = up.find("_VID&"); v != std::string::npos && up.size() >= v + 13)
      ids.vid = hex4After(std::string_view(up).substr(v + 9), "");
    ids.pid = hex4After(up, "_PID&");
  }
  return ids;
}

// Reads exactly two decimal digits: "&IG_03" gives 3, while "&IG_0A", a cut-off id or no marker
// gives -1.
int igIndex(std::string_view id) {
  std::string up = strutil::ToUpperASCII(id);
  auto at = up.find("&IG_");
  if (at == std::string::npos || up.size() < at + 6) return -1;
  char a = up[at + 4], b = up[at + 5];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

PadName describePad(uint16_t vid, uint16_t pid) {
  auto any = [pid](std::initializer_list<uint16_t> l) {
    return std::find(l.begin(), l.end(), pid) != l.end();
  };
  // Comes first, since Slots passes 0:0 when a backend reports a connected pad but not its
  // capabilities.
  if (vid == 0 && pid == 0) return {"Xbox-совместимый (модель не определена)"};
  if (vid == 0x28DE && pid == 0x11FF) return {"Steam Input (виртуальный)", true};
  if (vid == 0x045E) {
    if (pid == 0x028E) return {"Xbox 360 или виртуальный (uinput: Sunshine, Steam Input…)"};
    if (any({0x02D1, 0x02DD, 0x02EA, 0x02FD, 0x0B20})) return {"Xbox One"};
    if (any({0x02E3, 0x0B00, 0x0B05, 0x0B22})) return {"Xbox Elite"};
    if (pid == 0x0719) return {"Xbox 360 Wireless Receiver"};
    if (any({0x0B12, 0x0B13})) return {"Xbox Series X|S"};
    return {fmt::format("Xbox ({:04x}:{:04x})", vid, pid)};
  }
  return {fmt::format("XInput-устройство {:04x}:{:04x}", vid, pid)};
}

// Two ranges of four map to the same slots: 3 and 7 both give slot 1. Anything outside 2 to 9
// gives -1, slot unknown.
int slotFromLED(int led) {
  if (led >= 2 && led <= 5) return led - 2;
  if (led >= 6 && led <= 9) return led - 6;
  return -1;
}

// The index points into the vector, so that must outlive it and not be resized while it is used.
nodeIndex indexNodes(const std::vector<pads::DeviceNode>& nodes) {
  nodeIndex idx;
  for (const auto& n : nodes) idx.emplace(n.id, &n);
  return idx;
}

std::vector<node> chainOf(const nodeIndex& nodes, const std::string& id) {
  std::vector<node> chain;
  auto it = nodes.find(id);
  // The limit of 16 ends the walk even if parent links form a loop. The device itself comes first
  // and its ancestors follow; an unknown id gives an empty chain, an unknown parent just ends it.
  while (it != nodes.end() && chain.size() < 16) {
    const auto& n = *it->second;
    chain.push_back({strutil::ToUpperASCII(n.id), n.hardwareIds, n.desc});
    if (n.parent.empty()) break;
    it = nodes.find(n.parent);
  }
  return chain;
}

std::string friendlyName(const nodeIndex& nodes, const std::string& id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return {};
  return it->second->friendlyName.empty() ? it->second->desc : it->second->friendlyName;
}

// Looks for a virtual bus along the whole chain before it looks at any transport, so a virtual pad
// that also has a USB ancestor isn't reported as a USB device.
Classified classify(const std::vector<node>& chain, pads::VidPid ids) {
  for (const auto& n : chain) {
    if (lowerContains(n.Desc, "virtual gamepad emulation bus"))
      return {"virtual", "uinput (Sunshine и др.)", ""};
    for (const auto& h : n.HardwareIDs)
      if (lowerContains(h, "vigembus")) return {"virtual", "uinput (Sunshine и др.)", ""};
  }
  if (ids.vid == 0x28DE && ids.pid == 0x11FF) return {"virtual", "Steam Input", ""};
  // Starts at 1 to skip the device itself; the nearest matching ancestor decides. Only USB returns
  // a root, which lets the caller merge interfaces under it; Bluetooth pads stay separate.
  for (size_t i = 1; i < chain.size(); ++i) {
    const auto& id = chain[i].ID;
    if (strutil::HasPrefix(id, "USB\\")) return {"usb", "", id};
    if (strutil::HasPrefix(id, "BTHENUM\\") || strutil::HasPrefix(id, "BTHLEDEVICE\\") ||
        strutil::HasPrefix(id, "BTHLE\\"))
      return {"bluetooth", "", ""};
  }
  return {"other", "", ""};
}

std::map<std::string, int> Service::xusbSlots() {
  std::map<std::string, int> out;
  auto paths = p_.tree->XusbInterfaces();
  if (!paths) return out;
  for (const auto& path : *paths) {
    if (path.empty()) continue;
    std::string id = instanceIDFromInterface(path);
    // Entered before the LED is asked, so an interface that doesn't answer is still listed, with
    // -1 for an unknown slot.
    out[id] = -1;
    if (auto led = p_.tree->XusbLed(path)) out[id] = slotFromLED((*led)[2]);
  }
  return out;
}

// Gives nullopt only when the HID interfaces can't be listed. If the device tree can't be read,
// every chain is empty and the result is an empty list. While paused, the LEDs aren't queried, so
// no slot is filled in.
std::optional<std::vector<PadDevice>> Service::Devices() {
  auto leds = Paused() ? std::map<std::string, int>{} : xusbSlots();
  auto paths = p_.hid->ListInterfaces();
  if (!paths) return std::nullopt;
  auto nodes = p_.tree->Nodes().value_or(std::vector<pads::DeviceNode>{});
  auto idx = indexNodes(nodes);
  std::map<std::string, size_t> seen;  // instance id -> entry
  std::vector<PadDevice> out;
  for (const auto& path : *paths) {
    std::string id = instanceIDFromInterface(path);
    auto ids = vidPidFromID(id);
    std::string lower = strutil::ToLowerASCII(path);
    std::string kind;
    int model = pads::PadModelOf(ids);
    // The order matters: "&ig_" marks an XInput interface whatever its ids say, so it is tested
    // before the model. A Steam Controller interface that isn't the controller's own falls through
    // to the end and is skipped.
    if (lower.find("&ig_") != std::string::npos)
      kind = "xinput";
    else if (model == modelDS4 || model == modelDS5)
      kind = "playstation";
    else if (model == modelSteam && steamControllerInterface(lower, ids.pid))
      kind = "steam";
    else if (ids.vid == 0x28DE && ids.pid == 0x11FF)
      kind = "xinput";
    else
      continue;
    auto chain = chainOf(idx, id);
    if (chain.empty()) continue;
    auto c = classify(chain, ids);
    std::string key = c.root.empty() ? id : c.root;
    // The first interface met under a key sets the kind, ids and name; later ones add only their
    // path, which DevicePresent tries as well.
    if (auto it = seen.find(key); it != seen.end()) {
      out[it->second].interfaces.push_back(path);
      continue;
    }
    // The size before the push is the new entry's index, so nothing between here and the push_back
    // may skip it.
    seen[key] = out.size();
    PadDevice d;
    d.interfaces = {path};
    d.instanceId = key;
    d.vid = ids.vid;
    d.pid = ids.pid;
    d.kind = kind;
    d.bus = c.bus;
    d.virtualBy = c.virtualBy;
    d.rebuild = d.bus == "usb" && d.virtualBy.empty();
    d.ig = igIndex(id);
    d.xinput = kind == "xinput";
    // The XInput interface may belong to the HID node or to an ancestor, so the chain is walked
    // upwards and the first match wins. Both sides hold upper-case ids. A match with slot -1
    // leaves slotHow unset.
    for (const auto& n : chain)
      if (auto it = leds.find(n.ID); it != leds.end()) {
        d.slot = it->second;
        if (d.slot >= 0) d.slotHow = "led";
        break;
      }
    d.name = friendlyName(idx, key);
    if (d.name.empty()) d.name = friendlyName(idx, id);
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<SlotInfo>> Service::Slots() {
  if (Paused()) return Fail(errPaused);
  if (p_.backends.empty()) return Fail(xinputErr);
  std::vector<SlotInfo> out;
  for (int slot = 0; slot < 4; ++slot) {
    SlotInfo s;
    s.slot = slot;
    // The first backend that answers for a slot wins and the rest aren't asked. A slot nobody
    // answers for still gets its entry, so a successful result has four.
    for (auto& b : p_.backends) {
      pads::XInputState st{};
      if (b->GetState(slot, st) != pads::kSuccess) continue;
      s.connected = true;
      if (auto caps = b->Capabilities(slot)) {
        s.vid = caps->vid;
        s.pid = caps->pid;
      }
      auto name = describePad(s.vid, s.pid);
      s.name = name.name;
      s.virtual_ = name.virtual_;
      break;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<std::string>> Service::HIDPads() {
  // Loaded once, so the check and the call use the same manager. No manager gives nullopt; a
  // manager without pads gives an empty list.
  auto hid = hid_.load();
  if (!hid) return std::nullopt;
  std::vector<std::string> out;
  for (padModel m : hid->models())
    out.push_back(m == modelDS4     ? "DualShock 4"
                  : m == modelDS5   ? "DualSense"
                  : m == modelSteam ? "Steam Controller"
                                    : "?");
  return out;
}

// Counts the direct children of the first bus node found. 0 means the bus is there without pads;
// -1 means no bus, or a tree that couldn't be read.
int Service::ViGEmPads() {
  auto nodes = p_.tree->Nodes();
  if (!nodes) return -1;
  for (const auto& n : *nodes) {
    if (n.hardwareIds.empty()) continue;
    bool bus = lowerContains(n.desc, "virtual gamepad emulation bus");
    for (const auto& h : n.hardwareIds) bus = bus || lowerContains(h, "vigembus");
    if (!bus) continue;
    int children = 0;
    for (const auto& c : *nodes)
      if (c.parent == n.id) ++children;
    return children;
  }
  return -1;
}

// Lists the devices afresh on each call, and being listed isn't enough: one of the device's
// interfaces must also open.
bool Service::DevicePresent(const std::string& id) {
  auto devices = Devices();
  if (!devices) return false;
  for (const auto& d : *devices)
    if (d.instanceId == id)
      for (const auto& path : d.interfaces)
        if (p_.hid->NodeOpens(path)) return true;
  return false;
}

// Blocks the caller for about d. The first packet number seen in a slot is its baseline, and a
// different one later marks the slot active. With d = 100 ms, rounds run at about 0, 40 and 80 ms;
// with 40 ms or less there is one round, so nothing can turn active.
Result<std::array<bool, 4>> Service::SlotActivity(Clock::Duration d) {
  if (Paused()) return Fail(errPaused);
  if (p_.backends.empty()) return Fail(xinputErr);
  const Clock& clock = *p_.clock;
  auto start = clock.Steady();
  std::array<std::optional<uint32_t>, 4> first;
  std::array<bool, 4> active{};
  while (clock.Steady() - start < d) {
    // Checked in each round, so a pause during the probe ends it with an error in place of a
    // partial answer.
    if (Paused()) return Fail(errPaused);
    for (int slot = 0; slot < 4; ++slot)
      for (auto& b : p_.backends) {
        pads::XInputState st{};
        if (b->GetState(slot, st) != pads::kSuccess) continue;
        if (!first[slot])
          first[slot] = st.PacketNumber;
        else if (st.PacketNumber != *first[slot])
          active[slot] = true;
        break;
      }
    // An empty stop token can't be triggered, so each sleep runs its full time and a pause is
    // noticed only after it.
    clock.SleepFor(std::stop_token{}, kProbeEvery);
  }
  return active;
}

void to_json(nlohmann::json& j, const SlotInfo& s) {
  j = nlohmann::json{{"slot", s.slot}, {"connected", s.connected}, {"vid", s.vid},
                     {"pid", s.pid},   {"name", s.name},           {"virtual", s.virtual_}};
}

void to_json(nlohmann::json& j, const PadDevice& d) {
  // The interface paths are left out of the JSON; they serve only the lookups on this side.
  j = nlohmann::json{{"name", d.name},
                     {"instanceId", d.instanceId},
                     {"vid", d.vid},
                     {"pid", d.pid},
                     {"kind", d.kind},
                     {"bus", d.bus},
                     {"virtualBy", d.virtualBy},
                     {"slot", d.slot},
                     {"rebuild", d.rebuild},
                     {"slotHow", d.slotHow},
                     {"ig", d.ig},
                     {"xinput", d.xinput}};
}

}  // namespace velmorant::controller

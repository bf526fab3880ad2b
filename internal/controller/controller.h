// Package controller: a game pad drives the user interface, and the settings
// page asks which pads the machine sees.
//
// One `Service` lives for the whole process. `Run` polls every 20 ms: one
// XInput-style slot pad and the latest reports of the HID pads (DualShock 4,
// DualSense, Steam Controller) are merged into one `Frame`, and the `Engine`
// turns each change into "controller:state", "controller:button",
// "controller:scroll" and "controller:nav" events. While paused (a game
// runs, the machine sleeps) nothing is read and the HID pads are closed.
// While no pad is there, the loop sleeps until the device layer's next look
// for pads (every 2 s) instead of ticking; with a live watch of the pads'
// /dev folders, until the watch sees a node come or go.
//
//   auto svc = controller::New(emit);
//   std::jthread t([&](std::stop_token st) { svc->Run(Context::FromStopToken(st)); });
//   svc->SetPaused(true);   // window minimised for a game
//   auto devices = svc->Devices();
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/platform/pads/pads.h"
#include "internal/platform/process/process.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::controller {

// XInput button bits the program uses.
inline constexpr uint16_t kDpadUp = 0x0001, kDpadDown = 0x0002, kDpadLeft = 0x0004,
                          kDpadRight = 0x0008, kStart = 0x0010, kBack = 0x0020, kLB = 0x0100,
                          kRB = 0x0200, kGuide = 0x0400, kA = 0x1000, kB = 0x2000, kX = 0x4000,
                          kY = 0x8000;

// One pad sample in XInput terms; a frame that is not connected carries
// nothing else.
struct Frame {
  uint16_t Buttons = 0;
  int16_t LX = 0, LY = 0, RX = 0, RY = 0;
  std::string Kind;  // "xbox", "playstation" or "steam"
  bool Connected = false;
  bool operator==(const Frame&) const = default;
};

struct Event {
  std::string Name;
  nlohmann::json Payload;
};

// No XInput backend: every XInput question fails with this.
inline const Error xinputErr = Error::Sentinel("no XInput backend available (evdev missing)");
// The XInput diagnostics while polling is paused.
inline const Error errPaused = Error::Sentinel("во время игры геймпады не опрашиваются");

// The merged frame: connected when any frame is, buttons OR-ed, each axis
// from the frame of largest magnitude (the earlier one on a tie), the kind of
// the first connected frame. Pure.
Frame Merge(const std::vector<Frame>& frames);

// Turns the change since the previous frame into events. One per `Run`; not
// thread-safe.
class Engine {
 public:
  std::vector<Event> Step(Clock::SteadyTime now, const Frame& f);
  // The next connected frame only re-reads the buttons (no press events).
  void Rebaseline() { rebaseline_ = true; }
  bool Connected() const { return connected_; }
  const std::string& Kind() const { return kind_; }

 private:
  bool connected_ = false;
  std::string kind_;
  uint16_t prevButtons_ = 0;
  std::string navDir_;
  Clock::SteadyTime navSince_{};
  Clock::SteadyTime lastNav_{};
  bool rebaseline_ = false;
};

// One XInput slot as the settings page shows it.
struct SlotInfo {
  int slot = 0;
  bool connected = false;
  uint16_t vid = 0, pid = 0;
  std::string name;
  bool virtual_ = false;
};

// One pad device of the device tree.
struct PadDevice {
  std::string name;
  std::string instanceId;  // the nearest USB ancestor's id, else the HID node's own
  uint16_t vid = 0, pid = 0;
  std::string kind;       // "xinput", "playstation", "steam"
  std::string bus;        // "usb", "bluetooth", "virtual", "other"
  std::string virtualBy;  // empty for real devices
  int slot = -1;
  bool rebuild = false;
  std::string slotHow;  // "led", "only-pad" or empty
  int ig = -1;
  bool xinput = false;
  // The HID interfaces of the pad (not shown on the page).
  std::vector<std::string> interfaces;
};

void to_json(nlohmann::json& j, const SlotInfo& s);
void to_json(nlohmann::json& j, const PadDevice& d);

class hidManager;

// What the service reads the machine through.
struct Platform {
  std::vector<std::shared_ptr<pads::XInputBackend>> backends;  // priority order
  std::shared_ptr<pads::HidPlatform> hid;
  std::shared_ptr<pads::DeviceTree> tree;
  std::shared_ptr<platform::ProcessSystem> procs;
  const Clock* clock = &SystemClock();
  // The watch of the /dev folders that `backends` and `hid` find their
  // nodes in (pads::System::nodes); null when they look on their timers.
  // While it is live and no pad is there, the loop sleeps until it sees a
  // change (the pads' looks cannot find one before), at most an hour.
  std::shared_ptr<devwatch::NodeWatch> nodes;
};

class Service {
 public:
  Service(domain::EmitFunc emit, Platform p);
  ~Service();

  // The poll loop; returns when `ctx` is done, after every HID reader has
  // stopped. Never fails. Call once, on a task of its own.
  void Run(const Context& ctx);
  // Pauses (true) or resumes polling from the next tick. Any thread.
  void SetPaused(bool paused) { paused_.store(paused); }
  bool Paused() const { return paused_.load(); }
  // The kind of the pad that drives the interface, empty when none. Any thread.
  std::string Kind() const;
  bool IsConnected() const { return connected_.load(); }

  // Pad devices of the device tree; none when the HID interfaces cannot be
  // listed. Blocks on sysfs reads; any thread.
  std::optional<std::vector<PadDevice>> Devices();
  // The four slots; errPaused while paused, xinputErr without a backend.
  Result<std::vector<SlotInfo>> Slots();
  // Model names of the pads the HID manager holds; none before `Run`.
  std::optional<std::vector<std::string>> HIDPads();
  // Pads on the virtual pad bus, -1 without the bus.
  int ViGEmPads();
  // Whether pad `id` is there with a driver: listed by `Devices` with an
  // interface whose own node (hidraw or event) opens. A sysfs entry alone
  // does not count, as it outlives the pad's driver. Blocks on sysfs reads.
  bool DevicePresent(const std::string& id);
  // Per slot, whether its input changed within `d` (sampled every 40 ms on
  // the clock). errPaused when polling is or becomes paused, xinputErr
  // without a backend. Blocks for `d`.
  Result<std::array<bool, 4>> SlotActivity(Clock::Duration d);

  const Platform& platform() const { return p_; }

  // Calls `fn` with the pad's kind each time a pad starts driving the
  // interface or the driving pad's kind changes, on the poll loop, before
  // the state's event. Set before Run.
  void OnConnected(std::function<void(const std::string& kind)> fn) {
    onConnected_ = std::move(fn);
  }

 private:
  Frame xinputRead();
  std::map<std::string, int> xusbSlots();

  domain::EmitFunc emit_;
  std::function<void(const std::string&)> onConnected_;
  Platform p_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::shared_ptr<const std::string>> kind_;
  std::atomic<std::shared_ptr<hidManager>> hid_;
  // The XInput pad that drives the interface (poll loop only).
  int remSlot_ = -1;
  size_t remBackend_ = 0;
};

// The service over this machine's /sys and /dev with the system clock;
// `procs` lists the running processes (null: this machine's).
std::unique_ptr<Service> New(domain::EmitFunc emit,
                             std::shared_ptr<platform::ProcessSystem> procs = nullptr);

// Device-node helpers over Windows-form ids.
std::string instanceIDFromInterface(std::string_view path);
uint16_t hex4After(std::string_view id, std::string_view marker);
pads::VidPid vidPidFromID(std::string_view id);
int igIndex(std::string_view id);
struct PadName {
  std::string name;
  bool virtual_ = false;
};
PadName describePad(uint16_t vid, uint16_t pid);
// XInput slot from the third byte of an XUSB LED answer, -1 when none.
int slotFromLED(int led);

struct node {
  std::string ID;
  std::vector<std::string> HardwareIDs;
  std::string Desc;
};
using nodeIndex = std::unordered_map<std::string, const pads::DeviceNode*>;
nodeIndex indexNodes(const std::vector<pads::DeviceNode>& nodes);
// The node and up to 15 ancestors, nearest first; empty when `id` is absent.
std::vector<node> chainOf(const nodeIndex& nodes, const std::string& id);
// The friendly name of a node, else its description, else empty.
std::string friendlyName(const nodeIndex& nodes, const std::string& id);
struct Classified {
  std::string bus, virtualBy, root;
};
Classified classify(const std::vector<node>& chain, pads::VidPid ids);

}  // namespace velmorant::controller

// Package pads: the game-pad facilities of the machine, in the shapes the
// controller engine reads them (XInput-style slots, HID interfaces with
// Windows-form paths, the device tree with Windows-form instance ids).
//
// On Linux every facility reads a sysfs tree and a /dev folder whose roots are
// constructor parameters, so tests build a fixture tree in a temporary folder:
//
//   auto sys = pads::LinuxSystem("/sys", "/dev", SystemClock());
//   pads::XInputState st{};
//   if (sys.xinput->GetState(0, st) == 0) { ... st.Gamepad.Buttons ... }
//   auto paths = sys.hid->ListInterfaces();
//
// Nothing here grabs a device: every node is opened read-only, so a game that
// opens the same pad still sees all of its input.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/devwatch/devwatch.h"
#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::pads {

// Answers of XInput-style calls.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kDeviceNotConnected = 1167;

// The interface class that ends every HID interface path, and the XUSB one.
inline constexpr std::string_view kHidClassGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
inline constexpr std::string_view kXusbClassGuid = "{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}";

// The ids the virtual pad bus node carries.
inline constexpr std::string_view kVirtualBusHardwareId = "Root\\ViGEmBus";
inline constexpr std::string_view kVirtualBusDesc = "Virtual Gamepad Emulation Bus";

// One pad sample in XInput terms (right and up positive).
struct Gamepad {
  uint16_t Buttons = 0;
  uint8_t LeftTrigger = 0;
  uint8_t RightTrigger = 0;
  int16_t ThumbLX = 0;
  int16_t ThumbLY = 0;
  int16_t ThumbRX = 0;
  int16_t ThumbRY = 0;
};

struct XInputState {
  uint32_t PacketNumber = 0;
  pads::Gamepad Gamepad;
};

struct VidPid {
  uint16_t vid = 0;
  uint16_t pid = 0;
};

// An XInput-style state source with four slots 0..3.
class XInputBackend {
 public:
  virtual ~XInputBackend() = default;
  virtual std::string Name() const = 0;
  // kSuccess and the slot's state when a pad is present in `slot`, any other
  // answer when none is. Does not block; safe from any thread.
  virtual uint32_t GetState(int slot, XInputState& out) = 0;
  // Vendor and product of the pad in `slot`, none when unknown.
  virtual std::optional<VidPid> Capabilities(int slot) = 0;
  // Closes every open pad node; the next GetState looks for pads again.
  virtual void Release() = 0;
  // While the backend holds no pad: the steady time of its next look for
  // pads, before which every GetState answers kDeviceNotConnected, so a
  // poller may sleep until then. None (the default) while a pad is open or
  // when the backend cannot tell.
  virtual std::optional<Clock::SteadyTime> NextLook() { return std::nullopt; }
};

// One open HID interface, read one report at a time.
class HidReader {
 public:
  enum class Status { Report, Timeout, Gone };
  struct Answer {
    Status status = Status::Timeout;
    size_t size = 0;  // bytes of the report when status is Report
  };
  virtual ~HidReader() = default;
  // Waits up to `slice` for one input report into `buf`. Gone: the device was
  // unplugged or the read failed; the reader is then of no further use.
  virtual Answer Read(std::span<uint8_t> buf, std::chrono::milliseconds slice) = 0;
};

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;
  // Paths of the present HID interfaces in Windows form
  // (\\?\hid#vid_054c&pid_0ce6&mi_03#<name>#{4d1e55b2-...}); none on failure.
  virtual std::optional<std::vector<std::string>> ListInterfaces() = 0;
  // Vendor and product of an interface without opening it; none on failure.
  virtual std::optional<VidPid> Attributes(const std::string& path) = 0;
  // Opens an interface for reading; the error names the node and the reason.
  virtual Result<std::unique_ptr<HidReader>> OpenRead(const std::string& path) = 0;
  // Whether the interface's own device node (its hidraw node, or the event
  // node of an evdev pad) is there and opens for reading now: what tells
  // that a driver holds the pad, as a sysfs entry outlives its driver.
  virtual bool NodeOpens(const std::string& path) = 0;
};

// One present device node in Windows form.
struct DeviceNode {
  std::string id;      // upper-case instance id
  std::string parent;  // the parent's id, empty at the top
  std::vector<std::string> hardwareIds;
  std::string desc;          // device description
  std::string friendlyName;  // empty when the node has none
};

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;
  // Every present node, a parent before its children; none on failure.
  virtual std::optional<std::vector<DeviceNode>> Nodes() = 0;
  // Paths of the present XUSB interfaces; none on failure.
  virtual std::optional<std::vector<std::string>> XusbInterfaces() = 0;
  // The three-byte answer of the LED query of an XUSB interface; none when
  // the interface cannot be opened or does not answer.
  virtual std::optional<std::array<uint8_t, 3>> XusbLed(const std::string& path) = 0;
};

// The model of a pad that is read over HID by vendor and product: 0 none,
// 1 DualShock 4, 2 DualSense, 3 Steam Controller. Such pads are never
// evdev slots, so one pad does not drive the interface twice.
int PadModelOf(VidPid ids);

// The whole facility over one sysfs root and one /dev root.
struct System {
  std::shared_ptr<XInputBackend> xinput;
  std::shared_ptr<HidPlatform> hid;
  std::shared_ptr<DeviceTree> tree;
  // The watch of the /dev folders the pads' nodes appear in; null when the
  // looks are timed only. While it is live, a look for pads can find
  // nothing new until its generation moves.
  std::shared_ptr<devwatch::NodeWatch> nodes;
};

// How the looks for pads learn that a node may have come: from an inotify
// watch of the node folders (falling back to kTimed where it cannot be set
// up), or from one stat of each folder at each timed look.
enum class NodeLook { kWatched, kTimed };

// The Linux facility: evdev pads as XInput slots, hidraw as HID interfaces,
// sysfs as the device tree. `clock` paces the evdev rescan (every 2 s) and
// must outlive the result. The evdev rescan and the HID listing read sysfs
// again only when a /dev folder of their nodes (devRoot/input, devRoot)
// changed since their last scan, as one stat a folder tells at each look, or
// the live watch (a node it saw coming is scanned for at the next look, even
// within the 2 s).
System LinuxSystem(std::string sysRoot, std::string devRoot, const Clock& clock,
                   NodeLook look = NodeLook::kWatched);

// The path of a Windows-form interface for instance id `id` of class `guid`
// (the inverse of reading an instance id from an interface path).
std::string InterfacePath(std::string_view id, std::string_view guid);

// Writes `value` to the sysfs attribute `file` in one write, never through a
// symbolic link and never creating the file: the kernel acts on the write
// and its answer is the result ("write <file>: <reason>").
using SysfsWriter = std::function<Status(const std::string& file, std::string_view value)>;
Status WriteSysfs(const std::string& file, std::string_view value);

// Removes and re-detects the USB device or interface `id` (an id of the form
// USB\VID_xxxx&PID_xxxx[&MI_nn]\1-2[.3][:1.0] as the device tree lists it)
// by writing "0" and then "1" to its `authorized` file below `sysRoot`. The
// kernel probes a re-authorised interface only when asked, so for an
// interface its name is then written to bus/usb/drivers_probe; a whole
// device is probed again by the kernel itself. Refuses an id of another
// form, one whose sysfs node is missing or carries other ids, and a hub.
// Needs root; the program's root-only mode calls it. `write` is the
// kernel's (tests pass a model of it).
Status RebuildUSBDevice(const std::string& sysRoot, std::string_view id,
                        const SysfsWriter& write = WriteSysfs);

}  // namespace velmorant::pads

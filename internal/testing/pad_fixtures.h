// A sysfs tree and a /dev folder of game pads for tests, laid out as the
// kernel lays them out (devices below their buses, class and bus folders of
// symbolic links, capability bitmaps in the kernel's form). Device nodes are
// FIFOs, so a test writes input events or reports into them.
//
//   testing::PadTree t(dir.Sub("pads"));
//   auto usb = t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
//   auto hid = t.Hid(t.UsbInterface("1-2", 3), 0x03, {0x054C, 0x05C4});
//   auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/platform/pads/pads.h"

namespace velmorant::testing {

// The device path a DualSense's HID interface has in the device layer.
inline const std::string kDS5 =
    R"(\\?\hid#vid_054c&pid_0ce6&mi_03#0003:054c:0ce6.0001#{4d1e55b2-f16f-11cf-88cb-001111000030})";

class PadTree {
 public:
  // Makes `base`/sys and `base`/dev.
  explicit PadTree(std::string base);
  ~PadTree();
  PadTree(const PadTree&) = delete;
  PadTree& operator=(const PadTree&) = delete;

  const std::string& sys() const { return sys_; }
  const std::string& dev() const { return dev_; }

  // A USB device on port `port` ("1-2", "1-2.3") below root hub usb<bus>;
  // returns its folder.
  std::string UsbDevice(const std::string& port, pads::VidPid ids, const std::string& product,
                        int interfaces, int deviceClass = 0);
  // Interface `number` of that device ("1-2:1.<number>"); returns its folder.
  std::string UsbInterface(const std::string& port, int number, int interfaceClass = 3);
  // A Bluetooth connection of adapter hci0; returns its folder.
  std::string BluetoothConnection(const std::string& name = "hci0:256");
  // A HID device of `bus` (3 USB, 5 Bluetooth) below `parent`, with a hidraw
  // node whose FIFO is dev()/hidrawN; returns the FIFO's path.
  std::string Hid(const std::string& parent, int bus, pads::VidPid ids,
                  const std::string& inputName = "");
  // An evdev game pad (A, B, X, Y, shoulders, Back, Start, guide; both
  // sticks and a hat) below `parent`, with a FIFO dev()/input/eventN;
  // returns the FIFO's path. `parent` empty: a uinput pad below
  // devices/virtual.
  std::string EvdevPad(const std::string& parent, pads::VidPid ids, const std::string& name,
                       bool asPad = true);
  // LED device `name` ("xpad5") of the device folder `owner`.
  void Led(const std::string& name, const std::string& owner);
  // Makes /sys/class/misc/uinput.
  void Uinput();
  // Makes /sys/class/misc/uhid and returns the folder that the HID devices
  // made through it hang below (pass it to Hid as the parent).
  std::string Uhid();
  // The folder of the sysfs node that the HID or evdev FIFO belongs to.
  std::string LastNodeFolder() const { return lastNode_; }

  // The kernel's answers to writes below sys(), as the pad rebuild makes
  // them. `authorized` of a device: 0 unbinds the drivers of all its
  // interfaces, 1 binds them again. Of an interface: 0 unbinds its driver,
  // 1 only allows it again; the driver comes back when the interface's name
  // is written to bus/usb/drivers_probe. Unbinding takes away the HID and
  // input nodes below the interface with their class and bus links and
  // their /dev nodes; the interface's own folder stays. Binding puts them
  // back. A link or a missing file is refused as the kernel's sysfs would.
  pads::SysfsWriter Kernel();
  // From now on the driver of the interface at folder `iface` fails its
  // probe (nothing binds).
  void FailProbe(const std::string& iface) { failProbe_.push_back(iface); }

  // From now on each new FIFO node comes with its driver's end already
  // open: made outside dev(), opened for writing and then moved into place,
  // so a reader that finds the node never sees it without a writer (which
  // it reads as the device gone). Driver gives that descriptor (-1 for a
  // node made otherwise); the tree closes it.
  void OpenDriversFirst() { driversFirst_ = true; }
  int Driver(const std::string& node) const;

  // The kernel's text of a capability bitmap with the given bits set.
  static std::string Bitmap(const std::vector<unsigned>& bits);

 private:
  // A HID or input node that a driver of interface `owner` made.
  struct Function {
    std::string owner, dir, devNode;
    std::vector<std::pair<std::string, std::string>> links;  // target, link
    bool bound = true;
  };
  void bind(const std::string& iface);
  void unbind(const std::string& iface);
  std::string stashOf(size_t i) const;
  void fifo(const std::filesystem::path& at);

  std::string sys_, dev_, staging_;
  bool driversFirst_ = false;
  std::map<std::string, int> drivers_;  // node -> its driver's descriptor
  int nextInput_ = 0, nextHidraw_ = 0, nextHid_ = 1;
  std::string lastNode_;
  std::vector<Function> functions_;
  std::vector<std::string> failProbe_;
};

}  // namespace velmorant::testing

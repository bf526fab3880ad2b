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
#include <string>
#include <vector>

#include "internal/platform/pads/pads.h"

namespace velmorant::testing {

class PadTree {
 public:
  // Makes `base`/sys and `base`/dev.
  explicit PadTree(std::string base);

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
  // The folder of the sysfs node that the HID or evdev FIFO belongs to.
  std::string LastNodeFolder() const { return lastNode_; }

  // The kernel's text of a capability bitmap with the given bits set.
  static std::string Bitmap(const std::vector<unsigned>& bits);

 private:
  std::string sys_, dev_;
  int nextInput_ = 0, nextHidraw_ = 0, nextHid_ = 1;
  std::string lastNode_;
};

}  // namespace velmorant::testing

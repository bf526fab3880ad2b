/*
 * Builds a fake sysfs tree and dev folder on disk and imitates the binding of drivers by moving
 * folders about. UsbDevice has to come before UsbInterface on the same port, since the second
 * finds the device through its bus link; the folder returned then serves as the parent for Hid or
 * EvdevPad. Nodes made below a parent are recorded in functions_ with the outside links that lead
 * to them. The writer from Kernel() turns writes to `authorized` and `drivers_probe` into unbind
 * and bind, which use those records to stash a node's folder and bring it back.
 */
#include "internal/testing/pad_fixtures.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace velmorant::testing {

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& text) {
  // Creates missing parents, so callers can write attributes in any order. The newline matches how
  // sysfs ends its text, and an existing file is overwritten.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

void symlinkTo(const fs::path& target, const fs::path& at) {
  // The link text is relative to the folder that holds the link, so a link inside a folder to that
  // folder's own parents still resolves after unbind has moved it. create_symlink throws when `at`
  // exists, so callers make each link once or check first.
  fs::create_directories(at.parent_path());
  fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

}  // namespace

void PadTree::fifo(const fs::path& at) {
  fs::create_directories(at.parent_path());
  if (!driversFirst_) {
    if (::mkfifo(at.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << at;
    return;
  }
  // Made outside dev(), opened by its driver, then moved into place.
  const fs::path staged = fs::path(staging_) / at.filename();
  fs::create_directories(staged.parent_path());
  if (::mkfifo(staged.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << staged;
  // O_RDWR lets the open succeed with no reader present; a non-blocking write-only open of a FIFO
  // would fail with ENXIO here.
  const int fd = ::open(staged.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "open " << staged;
  // The rename keeps the same FIFO, so the descriptor opened on the staged name still drives the
  // node at its final path. Both folders lie below the base, as rename cannot cross file systems.
  if (::rename(staged.c_str(), at.c_str()) != 0) ADD_FAILURE() << "rename to " << at;
  drivers_[at.string()] = fd;
}

PadTree::~PadTree() {
  for (const auto& [node, fd] : drivers_) ::close(fd);
}

int PadTree::Driver(const std::string& node) const {
  auto it = drivers_.find(node);
  return it == drivers_.end() ? -1 : it->second;
}

// The class and bus folders are made up front, so code that lists them finds empty folders rather
// than an error before the first device is added.
PadTree::PadTree(std::string base)
    : sys_(base + "/sys"), dev_(base + "/dev"), staging_(base + "/staging") {
  fs::create_directories(sys_ + "/devices/pci0000:00/0000:00:14.0");
  fs::create_directories(sys_ + "/devices/virtual");
  fs::create_directories(sys_ + "/class/input");
  fs::create_directories(sys_ + "/class/hidraw");
  fs::create_directories(sys_ + "/class/leds");
  fs::create_directories(sys_ + "/bus/usb/devices");
  fs::create_directories(sys_ + "/bus/hid/devices");
  fs::create_directories(dev_ + "/input");
  fs::create_directories(sys_ + "/bus/usb/drivers/usbhid");
  // Has to exist as a regular file, because the writer from Kernel() refuses any other path before
  // it looks at which file was meant.
  std::ofstream(sys_ + "/bus/usb/drivers_probe");
}

// Writes 64-bit words in hex, highest word first and without leading zeros. {0, 1, 3} gives 1 + 2
// + 8 = "b"; {0x110, 0x111} falls in word 4 (272 / 64) at bits 16 and 17, giving "30000 0 0 0 0".
std::string PadTree::Bitmap(const std::vector<unsigned>& bits) {
  std::map<unsigned, unsigned long> words;
  unsigned top = 0;
  for (unsigned b : bits) {
    words[b / 64] |= 1UL << (b % 64);
    top = std::max(top, b / 64);
  }
  std::string out;
  // The index is signed so that the loop can end below 0. Looking up a word that has no bits
  // inserts a zero, which prints the gaps as "0"; an empty `bits` still prints word 0.
  for (int w = static_cast<int>(top); w >= 0; --w) {
    if (!out.empty()) out += " ";
    out += fmt::format("{:x}", words[w]);
  }
  return out.empty() ? "0" : out;
}

std::string PadTree::UsbDevice(const std::string& port, pads::VidPid ids,
                               const std::string& product, int interfaces, int deviceClass) {
  // The bus number is the text before the dash: "1-2.3" gives "1" and so the hub "usb1".
  std::string bus = port.substr(0, port.find('-'));
  fs::path hub = fs::path(sys_) / "devices/pci0000:00/0000:00:14.0" / ("usb" + bus);
  // The first device on a bus makes its root hub and later ones share it; linking the hub a second
  // time would throw.
  if (!fs::exists(hub)) {
    put(hub / "idVendor", "1d6b");
    put(hub / "idProduct", "0002");
    put(hub / "bDeviceClass", "09");
    put(hub / "bNumInterfaces", " 1");
    symlinkTo(hub, fs::path(sys_) / "bus/usb/devices" / ("usb" + bus));
  }
  // A port path below another device ("1-2.3") hangs below that device.
  fs::path parent = hub;
  // The last dot splits off the final port, so "1-2.3" looks up "1-2". canonical follows the bus
  // link to the real folder and throws if that device has not been made yet.
  if (auto dot = port.rfind('.'); dot != std::string::npos)
    parent = fs::canonical(fs::path(sys_) / "bus/usb/devices" / port.substr(0, dot));
  fs::path dir = parent / port;
  put(dir / "idVendor", fmt::format("{:04x}", ids.vid));
  put(dir / "idProduct", fmt::format("{:04x}", ids.pid));
  put(dir / "bDeviceClass", fmt::format("{:02x}", deviceClass));
  // Padded with a space to two places, so 4 is written as " 4", in the same form as the hub's
  // value.
  put(dir / "bNumInterfaces", fmt::format("{:2d}", interfaces));
  put(dir / "product", product);
  put(dir / "authorized", "1");
  symlinkTo(dir, fs::path(sys_) / "bus/usb/devices" / port);
  return dir.string();
}

std::string PadTree::UsbInterface(const std::string& port, int number, int interfaceClass) {
  // Throws unless UsbDevice has made the port. The resolved path also becomes the owner string of
  // nodes below it, which unbind and bind compare literally.
  fs::path device = fs::canonical(fs::path(sys_) / "bus/usb/devices" / port);
  std::string name = fmt::format("{}:1.{}", port, number);
  fs::path dir = device / name;
  put(dir / "bInterfaceNumber", fmt::format("{:02x}", number));
  put(dir / "bInterfaceClass", fmt::format("{:02x}", interfaceClass));
  put(dir / "authorized", "1");
  symlinkTo(dir, fs::path(sys_) / "bus/usb/devices" / name);
  // The interface starts out bound; this link is what unbind removes and bind restores.
  symlinkTo(fs::path(sys_) / "bus/usb/drivers/usbhid", dir / "driver");
  return dir.string();
}

std::string PadTree::BluetoothConnection(const std::string& name) {
  fs::path dir =
      fs::path(sys_) / "devices/pci0000:00/0000:00:14.0/usb1/1-10/1-10:1.0/bluetooth/hci0" / name;
  fs::create_directories(dir);
  return dir.string();
}

std::string PadTree::Hid(const std::string& parent, int bus, pads::VidPid ids,
                         const std::string& inputName) {
  // The counter keeps names unique when the same ids are used twice: the first USB device
  // 054C:05C4 becomes "0003:054C:05C4.0001".
  std::string name = fmt::format("{:04X}:{:04X}:{:04X}.{:04X}", bus, ids.vid, ids.pid, nextHid_++);
  fs::path dir = fs::path(parent) / name;
  put(dir / "uevent", fmt::format("DRIVER=hid-generic\nHID_ID={:04X}:{:08X}:{:08X}\nHID_NAME={}",
                                  bus, ids.vid, ids.pid, inputName));
  symlinkTo(dir, fs::path(sys_) / "bus/hid/devices" / name);
  std::string raw = fmt::format("hidraw{}", nextHidraw_++);
  fs::path rawDir = dir / "hidraw" / raw;
  fs::create_directories(rawDir);
  symlinkTo(dir, rawDir / "device");
  symlinkTo(rawDir, fs::path(sys_) / "class/hidraw" / raw);
  if (!inputName.empty()) put(dir / "input/input99/name", inputName);
  lastNode_ = dir.string();
  fs::path node = fs::path(dev_) / raw;
  // The node comes after its sysfs entries, so a reader that reacts to the new FIFO can already
  // look it up.
  fifo(node);
  // Only links from outside the folder are recorded, since whatever lies inside moves along with
  // it.
  functions_.push_back({parent,
                        dir.string(),
                        node.string(),
                        {{dir.string(), (fs::path(sys_) / "bus/hid/devices" / name).string()},
                         {rawDir.string(), (fs::path(sys_) / "class/hidraw" / raw).string()}}});
  return node.string();
}

std::string PadTree::EvdevPad(const std::string& parent, pads::VidPid ids, const std::string& name,
                              bool asPad) {
  int n = nextInput_++;
  fs::path base = parent.empty() ? fs::path(sys_) / "devices/virtual" : fs::path(parent);
  fs::path dir = base / "input" / fmt::format("input{}", n);
  std::vector<unsigned> keys = {0x130, 0x131, 0x133, 0x134, 0x136, 0x137,
                                0x13a, 0x13b, 0x13c, 0x13d, 0x13e};
  if (!asPad) keys = {0x110, 0x111};  // a mouse: no BTN_SOUTH
  // The pad's keys all fall in word 4 and give "7cdb000000000000 0 0 0 0". Only this bitmap
  // depends on asPad.
  put(dir / "capabilities/key", Bitmap(keys));
  put(dir / "capabilities/abs", Bitmap({0, 1, 2, 3, 4, 5, 16, 17}));
  put(dir / "capabilities/ev", Bitmap({0, 1, 3}));
  put(dir / "id/bustype", parent.empty() ? "0006" : "0003");
  put(dir / "id/vendor", fmt::format("{:04x}", ids.vid));
  put(dir / "id/product", fmt::format("{:04x}", ids.pid));
  put(dir / "name", name);
  std::string ev = fmt::format("event{}", n);
  fs::create_directories(dir / ev);
  symlinkTo(dir / ev, fs::path(sys_) / "class/input" / ev);
  lastNode_ = dir.string();
  fs::path node = fs::path(dev_) / "input" / ev;
  fifo(node);
  // A pad without a parent has no interface to be unbound from, so it is not recorded and outlasts
  // every write through Kernel().
  if (!parent.empty())
    functions_.push_back({parent,
                          dir.string(),
                          node.string(),
                          {{(dir / ev).string(), (fs::path(sys_) / "class/input" / ev).string()}}});
  return node.string();
}

void PadTree::Led(const std::string& name, const std::string& owner) {
  fs::path dir = fs::path(owner) / "leds" / name;
  put(dir / "brightness", "0");
  symlinkTo(fs::path(owner), dir / "device");
  symlinkTo(dir, fs::path(sys_) / "class/leds" / name);
}

std::string PadTree::stashOf(size_t i) const {
  // Lies beside sys rather than in it, so a scan of the tree does not meet unbound nodes. The
  // index stays valid as a name because functions_ only grows.
  return (fs::path(sys_).parent_path() / "unbound" / std::to_string(i)).string();
}

void PadTree::unbind(const std::string& iface) {
  std::error_code ec;
  // The error code form lets an interface that has already lost its driver pass without throwing.
  fs::remove(fs::path(iface) / "driver", ec);
  for (size_t i = 0; i < functions_.size(); ++i) {
    auto& f = functions_[i];
    if (f.owner != iface || !f.bound) continue;
    fs::create_directories(fs::path(stashOf(i)).parent_path());
    // Moves the node's whole folder with its attributes intact. The FIFO is deleted instead, and
    // bind makes a new one at the same path.
    fs::rename(f.dir, stashOf(i));
    for (const auto& [target, link] : f.links) fs::remove(link, ec);
    fs::remove(f.devNode, ec);
    f.bound = false;
  }
}

void PadTree::bind(const std::string& iface) {
  // A failed probe leaves neither a driver link nor nodes, so the check precedes both.
  if (std::find(failProbe_.begin(), failProbe_.end(), iface) != failProbe_.end()) return;
  if (!fs::is_symlink(fs::path(iface) / "driver"))
    symlinkTo(fs::path(sys_) / "bus/usb/drivers/usbhid", fs::path(iface) / "driver");
  for (size_t i = 0; i < functions_.size(); ++i) {
    auto& f = functions_[i];
    if (f.owner != iface || f.bound) continue;
    fs::rename(stashOf(i), f.dir);
    for (const auto& [target, link] : f.links) symlinkTo(target, link);
    fifo(f.devNode);
    f.bound = true;
  }
}

pads::SysfsWriter PadTree::Kernel() {
  // The function holds a pointer to this tree, so the tree must outlive it.
  return [this](const std::string& file, std::string_view value) -> Status {
    fs::path f(file);
    std::error_code ec;
    // is_regular_file follows links, so the link test has to come first to refuse a link that
    // leads to a regular file.
    if (fs::is_symlink(f, ec) || !fs::is_regular_file(f, ec))
      return Fail(Errorf("write {}: No such file or directory", file));
    std::string v(value);
    // Reads a single word, which drops the newline that put() adds.
    auto readText = [](const fs::path& p) {
      std::ifstream in(p);
      std::string t;
      in >> t;
      return t;
    };
    // The value is a name from bus/usb/devices such as "1-2:1.3". An unknown name is an error,
    // while an interface that is not authorized is accepted and stays unbound.
    if (f == fs::path(sys_) / "bus/usb/drivers_probe") {
      fs::path dir = fs::canonical(fs::path(sys_) / "bus/usb/devices" / v, ec);
      if (ec) return Fail(Errorf("write {}: No such device", file));
      if (readText(dir / "authorized") == "1") bind(dir.string());
      return Ok();
    }
    std::ofstream(f) << v;
    if (f.filename() != "authorized") return Ok();
    fs::path dir = f.parent_path();
    std::vector<std::string> interfaces;
    // idVendor tells a device from an interface. Child devices in the same folder are passed over,
    // as they have no bInterfaceNumber.
    if (fs::exists(dir / "idVendor")) {
      for (const auto& e : fs::directory_iterator(dir))
        if (fs::exists(e.path() / "bInterfaceNumber")) interfaces.push_back(e.path().string());
    }
    if (v == "0") {
      for (const auto& i : interfaces) unbind(i);
      // An empty list means that the folder is taken as the interface itself.
      if (interfaces.empty()) unbind(dir.string());
    } else if (v == "1") {
      // An interface holding "0" stays unbound when its device is authorized again. Writing "1" to
      // an interface finds the list empty and so binds nothing until drivers_probe is written.
      for (const auto& i : interfaces)
        if (readText(fs::path(i) / "authorized") == "1") bind(i);
    }
    return Ok();
  };
}

std::string PadTree::Uhid() {
  fs::path dir = fs::path(sys_) / "devices/virtual/misc/uhid";
  fs::create_directories(dir);
  // The check allows repeated calls, for instance one for each HID device that needs the parent
  // folder.
  if (!fs::exists(fs::path(sys_) / "class/misc/uhid"))
    symlinkTo(dir, fs::path(sys_) / "class/misc/uhid");
  return dir.string();
}

// Meant for one call per tree, since making the class link again would throw.
void PadTree::Uinput() {
  fs::create_directories(fs::path(sys_) / "devices/virtual/misc/uinput"),
      symlinkTo(fs::path(sys_) / "devices/virtual/misc/uinput",
                fs::path(sys_) / "class/misc/uinput");
}

}  // namespace velmorant::testing

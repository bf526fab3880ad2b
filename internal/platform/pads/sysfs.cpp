/*
 * Turns folders of a sysfs tree into device nodes with Windows-form ids, and picks out the input
 * devices that count as evdev pads. A lookup enters at node(), identify() chooses the id form from
 * the folder's files and name, and parentId() climbs until a folder above is a node too, calling
 * node() again on the way. Attribute reads turn failure into an empty text or none, so a device
 * that vanishes during a scan yields zero ids or no node. The const methods fill top_ and seen_
 * without a lock, so one reader belongs to one thread.
 */
#include "internal/platform/pads/sysfs.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/util/strings.h"

namespace velmorant::pads::detail {

namespace {

constexpr unsigned kBtnSouth = 0x130;
constexpr unsigned kAbsX = 0x00;
constexpr unsigned kAbsY = 0x01;
constexpr std::string_view kBluetoothHidService = "{00001124-0000-1000-8000-00805F9B34FB}";

// The cast matters: isxdigit is undefined for a negative char, which a byte above 0x7F can be.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "0003:054C:0CE6.0001", the kernel's name of a HID device.
bool isHidDeviceName(const std::string& n) {
  // Four groups of four digits and three separators make 19 characters, with the separators at 4,
  // 9 and 14.
  if (n.size() != 19 || n[4] != ':' || n[9] != ':' || n[14] != '.') return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (i != 4 && i != 9 && i != 14 && !isHex(n[i])) return false;
  return true;
}

// HID_ID=0003:0000054C:00000CE6 from a HID device's uevent.
struct HidId {
  uint32_t bus = 0;
  VidPid ids;
};
std::optional<HidId> readHidId(const stdfs::path& dir) {
  std::istringstream in(readText(dir / "uevent"));
  std::string line;
  while (std::getline(in, line)) {
    if (!strutil::HasPrefix(line, "HID_ID=")) continue;
    auto parts = strutil::Split(line.substr(7), ":");
    if (parts.size() != 3) return std::nullopt;
    try {
      HidId h;
      // stoul throws on text that is no number, which ends as none below. The casts keep the low
      // bits, so "0000054C" becomes 0x054C.
      h.bus = static_cast<uint32_t>(std::stoul(parts[0], nullptr, 16));
      h.ids.vid = static_cast<uint16_t>(std::stoul(parts[1], nullptr, 16));
      h.ids.pid = static_cast<uint16_t>(std::stoul(parts[2], nullptr, 16));
      return h;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool isUsbDevice(const stdfs::path& dir) {
  std::error_code ec;
  // The error_code overload makes an unreadable folder count as "no" where the plain one would
  // throw.
  return stdfs::exists(dir / "idVendor", ec) && stdfs::exists(dir / "bDeviceClass", ec);
}

bool isUsbInterface(const stdfs::path& dir) {
  std::error_code ec;
  return stdfs::exists(dir / "bInterfaceNumber", ec) && isUsbDevice(dir.parent_path());
}

// An interface of a device with several interfaces: only those are nodes of
// their own, as a single-interface device's function hangs on the device.
bool isCompositeInterface(const stdfs::path& dir) {
  // The kernel pads this count with a space (" 1"), which readText trims before the comparison. An
  // unreadable count reads as "" and so passes for composite.
  return isUsbInterface(dir) && readText(dir.parent_path() / "bNumInterfaces") != "1";
}

VidPid usbIds(const stdfs::path& deviceDir) {
  return {static_cast<uint16_t>(readHex(deviceDir / "idVendor").value_or(0)),
          static_cast<uint16_t>(readHex(deviceDir / "idProduct").value_or(0))};
}

std::string upper(const std::string& s) { return strutil::ToUpperASCII(s); }

}  // namespace

std::string readText(const stdfs::path& p) {
  // Attribute files are a line or a few; a FIFO or device planted in a
  // fixture tree is refused, a huge file cut off.
  Result<std::string> text = hostfs::ReadFile(p.string(), 64 << 10);
  return text ? strutil::TrimSpace(*text) : std::string();
}

std::optional<uint32_t> readHex(const stdfs::path& p) {
  std::string t = readText(p);
  // At most eight digits fit 32 bits, and the digit check keeps out signs and "0x", so stoul
  // cannot throw here.
  if (t.empty() || t.size() > 8 || !std::all_of(t.begin(), t.end(), isHex)) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(t, nullptr, 16));
}

bool NodeFolders::Changed() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // File times come from the real-time clock, so the current time must too for the difference
  // below to mean anything.
  const int64_t nowNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  constexpr int64_t kTrustAfterNs = 1'000'000'000;
  std::vector<Stamp> stamps;
  bool recent = false;
  for (const std::string& f : folders_) {
    Stamp s;
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) {
      s.present = true;
      s.inode = st.st_ino;
      s.size = st.st_size;
      s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
      s.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
      // A folder modified at 10.2 s and looked at at 10.9 s is recent (0.7 s); at 11.3 s it no
      // longer is.
      recent = recent || nowNs - s.mtimeNs < kTrustAfterNs;
    }
    // A missing folder still adds its default stamp. This keeps stamps in step with folders_ and
    // makes a folder's coming or going a difference.
    stamps.push_back(s);
  }
  const bool changed = recent || !last_ || *last_ != stamps;
  // Stored even when only `recent` gave the answer, so the first call after that second can
  // compare equal and return false.
  last_ = std::move(stamps);
  return changed;
}

bool bitmapHas(const std::string& text, unsigned bit) {
  std::vector<std::string> words;
  for (auto& w : strutil::Split(text, " "))
    if (!w.empty()) words.push_back(w);
  const unsigned wordBits = sizeof(long) * 8;
  // With a 64-bit long, bit 0x130 (304) lies in word 304 / 64 = 4 from the end, at position 304 %
  // 64 = 48.
  size_t index = bit / wordBits;  // counted from the last word
  // The kernel leaves out leading zero words, so a word that is not there means a clear bit.
  if (index >= words.size()) return false;
  const std::string& w = words[words.size() - 1 - index];
  if (w.size() > wordBits / 4 || !std::all_of(w.begin(), w.end(), isHex)) return false;
  unsigned long long v = std::stoull(w, nullptr, 16);
  return (v >> (bit % wordBits)) & 1ULL;
}

}  // namespace velmorant::pads::detail

namespace velmorant::pads {
// 0 means no listed model, and isEvdevPad() accepts only that. An id added here therefore also
// leaves evdevPads().
int PadModelOf(VidPid ids) {
  if (ids.vid == 0x054C) {
    if (ids.pid == 0x05C4 || ids.pid == 0x09CC || ids.pid == 0x0BA0) return 1;
    if (ids.pid == 0x0CE6 || ids.pid == 0x0DF2) return 2;
  }
  if (ids.vid == 0x28DE && (ids.pid == 0x1102 || ids.pid == 0x1142)) return 3;
  return 0;
}
}  // namespace velmorant::pads

namespace velmorant::pads::detail {

const stdfs::path& Sysfs::top() const {
  if (!top_) {
    std::error_code ec;
    // Links in the root are resolved because the folders compared with it are canonical; the
    // comparisons work on path text alone.
    top_ = stdfs::weakly_canonical(stdfs::path(root_), ec);
  }
  return *top_;
}

std::string Sysfs::virtualBusId() { return "ROOT\\VIGEMBUS\\0000"; }

bool Sysfs::hasUinput() const {
  std::error_code ec;
  return stdfs::exists(stdfs::path(root_) / "class/misc/uinput", ec) ||
         stdfs::exists(stdfs::path(root_) / "class/misc/uhid", ec);
}

bool Sysfs::isVirtual(const stdfs::path& dir) const {
  // Below /sys/devices/virtual, input/input7 stays as it is, while /sys/devices/pci0000:00 becomes
  // ../pci0000:00 and is refused by its first part.
  auto rel = dir.lexically_relative(top() / "devices/virtual");
  return !rel.empty() && *rel.begin() != "..";
}

bool Sysfs::isEvdevPad(const stdfs::path& inputDir) const {
  if (!strutil::HasPrefix(inputDir.filename().string(), "input")) return false;
  std::string keys = readText(inputDir / "capabilities/key");
  std::string abs = readText(inputDir / "capabilities/abs");
  if (!bitmapHas(keys, kBtnSouth) || !bitmapHas(abs, kAbsX) || !bitmapHas(abs, kAbsY)) return false;
  VidPid ids{static_cast<uint16_t>(readHex(inputDir / "id/vendor").value_or(0)),
             static_cast<uint16_t>(readHex(inputDir / "id/product").value_or(0))};
  return PadModelOf(ids) == 0;
}

bool Sysfs::isVirtualPad(const stdfs::path& inputDir, VidPid ids) const {
  // This id pair is never put under the virtual bus; identify() then looks for its parent in the
  // folders above.
  if (!hasUinput() || (ids.vid == 0x28DE && ids.pid == 0x11FF)) return false;
  return isVirtual(inputDir);
}

std::vector<Sysfs::EvdevPad> Sysfs::evdevPads() const {
  std::vector<EvdevPad> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(stdfs::path(root_) / "class/input", ec)) {
    std::string name = e.path().filename().string();
    if (!strutil::HasPrefix(name, "event")) continue;
    // The class entry is a link; resolved, it ends in inputN/eventN, so the parent folder is the
    // input device.
    stdfs::path dir = stdfs::canonical(e.path(), ec);
    if (ec) continue;
    stdfs::path input = dir.parent_path();
    if (!isEvdevPad(input)) continue;
    out.push_back({input,
                   name,
                   {static_cast<uint16_t>(readHex(input / "id/vendor").value_or(0)),
                    static_cast<uint16_t>(readHex(input / "id/product").value_or(0))}});
  }
  // Skips the five letters of "event" and compares numbers, so event10 sorts after event9.
  auto number = [](const std::string& ev) { return std::atoi(ev.c_str() + 5); };
  std::sort(out.begin(), out.end(), [&](const EvdevPad& a, const EvdevPad& b) {
    return number(a.event) < number(b.event);
  });
  return out;
}

std::optional<SysNode> Sysfs::node(const stdfs::path& dir) const {
  if (!remember_) return identify(dir);
  if (auto it = seen_.find(dir); it != seen_.end()) return it->second;
  auto n = identify(dir);
  // A none is remembered as well, so a folder that is no node is not read again.
  seen_[dir] = n;
  return n;
}

std::optional<SysNode> Sysfs::identify(const stdfs::path& dir) const {
  const std::string name = dir.filename().string();
  SysNode n;
  n.dir = dir;
  if (isUsbDevice(dir)) {
    n.ids = usbIds(dir);
    n.id = fmt::format("USB\\VID_{:04X}&PID_{:04X}\\{}", n.ids.vid, n.ids.pid, upper(name));
  } else if (isUsbInterface(dir)) {
    // With none here, parentId() passes over a lone interface and reaches the USB device above it.
    if (!isCompositeInterface(dir)) return std::nullopt;
    n.ids = usbIds(dir.parent_path());
    // Interface 03 of 054C:0CE6 in folder 3-2:1.3 becomes USB\VID_054C&PID_0CE6&MI_03\3-2:1.3.
    n.id = fmt::format("USB\\VID_{:04X}&PID_{:04X}&MI_{:02X}\\{}", n.ids.vid, n.ids.pid,
                       readHex(dir / "bInterfaceNumber").value_or(0), upper(name));
  } else if (isHidDeviceName(name)) {
    auto h = readHidId(dir);
    if (!h) return std::nullopt;
    n.ids = h->ids;
    if (hasUinput() && isVirtual(dir)) {
      // A pad made through uhid: a child of the virtual pad bus, as uinput ones.
      n.id = fmt::format("HID\\VID_{:04X}&PID_{:04X}\\{}", n.ids.vid, n.ids.pid, upper(name));
      n.parent = virtualBusId();
      return n;
    }
    // Bus 5 is Bluetooth in the kernel's input bus numbers.
    if (h->bus == 0x05) {
      n.id = fmt::format("HID\\{}_VID&0002{:04X}_PID&{:04X}\\{}", kBluetoothHidService, n.ids.vid,
                         n.ids.pid, upper(name));
    } else {
      std::string mi;
      if (isCompositeInterface(dir.parent_path()))
        mi = fmt::format("&MI_{:02X}", readHex(dir.parent_path() / "bInterfaceNumber").value_or(0));
      n.id = fmt::format("HID\\VID_{:04X}&PID_{:04X}{}\\{}", n.ids.vid, n.ids.pid, mi, upper(name));
    }
  } else if (strutil::HasPrefix(name, "hci") && name.find(':') != std::string::npos) {
    // The colon tells a connection such as hci0:256 from the adapter hci0, which becomes no node.
    // The ids keep their defaults.
    n.id = "BTHENUM\\" + upper(name);
  } else if (isEvdevPad(dir)) {
    n.ids = {static_cast<uint16_t>(readHex(dir / "id/vendor").value_or(0)),
             static_cast<uint16_t>(readHex(dir / "id/product").value_or(0))};
    n.id = fmt::format("HID\\VID_{:04X}&PID_{:04X}&IG_00\\{}", n.ids.vid, n.ids.pid, upper(name));
    if (isVirtualPad(dir, n.ids)) {
      n.parent = virtualBusId();
      return n;
    }
  } else {
    return std::nullopt;
  }
  n.parent = parentId(dir).value_or("");
  return n;
}

std::optional<std::string> Sysfs::parentId(const stdfs::path& dir) const {
  for (stdfs::path p = dir.parent_path();
       p != top() && p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
    auto rel = p.lexically_relative(top());
    // Stops the climb for a folder outside the root, which would never meet top().
    if (rel.empty() || *rel.begin() == "..") break;
    // The nearest ancestor that is a node wins. node() works out that ancestor's own parents too,
    // which is why passes over many devices use remembering().
    if (auto n = node(p)) return n->id;
  }
  return std::nullopt;
}

}  // namespace velmorant::pads::detail

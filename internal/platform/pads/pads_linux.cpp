// The Linux pad facility: evdev nodes as XInput slots, hidraw nodes as HID
// interfaces and sysfs as the device tree.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "internal/logging/log.h"
#include "internal/platform/pads/pads.h"
#include "internal/platform/pads/sysfs.h"
#include "internal/util/strings.h"

namespace velmorant::pads {

namespace stdfs = std::filesystem;

std::string InterfacePath(std::string_view id, std::string_view guid) {
  return "\\\\?\\" + strutil::ToLowerASCII(strutil::ReplaceAll(id, "\\", "#")) + "#" +
         std::string(guid);
}

namespace {

constexpr auto kRescanEvery = std::chrono::seconds(2);

// The value range of a stick axis. The default is the full 16-bit range, with which scaled passes
// values through, so an axis whose range could not be read is taken as it comes.
struct Axis {
  int32_t min = -32768;
  int32_t max = 32767;
};

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// One open evdev pad.
struct EvPad {
  std::string event;  // "event5"
  VidPid ids;
  // Owned: the destructor closes it, so resetting a slot is enough to let the node go.
  int fd = -1;
  std::map<int, Axis> axes;
  // The state being built from events and the one of the last SYN_REPORT.
  Gamepad building;
  // Callers are only ever given this copy, so a frame read halfway stays out of sight.
  Gamepad reported;
  // Kept apart from hatBits so that letting go of a direction on one source does not clear the
  // same direction still held on the other.
  uint16_t keyBits = 0;  // buttons and BTN_DPAD_*
  uint16_t hatBits = 0;  // ABS_HAT0X/Y
  int hatX = 0, hatY = 0;
  // Moves only when a finished frame differs from the reported one, so an equal number tells a
  // poller that nothing changed.
  uint32_t packet = 0;
  // Set from SYN_DROPPED until the next SYN_REPORT; the events between them are stale and are
  // skipped.
  bool dropped = false;
  ~EvPad() {
    if (fd >= 0) ::close(fd);
  }
};

// Maps an evdev key code to its bit in Gamepad::Buttons. Any other code gives 0, which makes
// setting or clearing it a no-op, so callers need no test of their own.
uint16_t buttonBit(uint16_t code) {
  switch (code) {
    case BTN_SOUTH:
      return 0x1000;  // A
    case BTN_EAST:
      return 0x2000;  // B
    case BTN_NORTH:
      return 0x4000;  // X (0x133 as xpad reports it)
    case BTN_WEST:
      return 0x8000;  // Y (0x134)
    case BTN_TL:
      return 0x0100;
    case BTN_TR:
      return 0x0200;
    case BTN_SELECT:
      return 0x0020;
    case BTN_START:
      return 0x0010;
    case BTN_MODE:
      return 0x0400;
    case BTN_DPAD_UP:
      return 0x0001;
    case BTN_DPAD_DOWN:
      return 0x0002;
    case BTN_DPAD_LEFT:
      return 0x0004;
    case BTN_DPAD_RIGHT:
      return 0x0008;
    default:
      return 0;
  }
}

bool sameGamepad(const Gamepad& a, const Gamepad& b) {
  return a.Buttons == b.Buttons && a.LeftTrigger == b.LeftTrigger &&
         a.RightTrigger == b.RightTrigger && a.ThumbLX == b.ThumbLX && a.ThumbLY == b.ThumbLY &&
         a.ThumbRX == b.ThumbRX && a.ThumbRY == b.ThumbRY;
}

// Stretches a raw value linearly over the 16-bit range. With an axis of 0..255, 0 gives -32768,
// 255 gives 32767 and 128 gives 128 * 65535 / 255 - 32768 = 128. The product needs 64 bits.
int16_t scaled(const Axis& a, int32_t v) {
  // An empty or reversed range would divide by zero or flip the axis, so the stick reads as
  // centred.
  if (a.max <= a.min) return 0;
  if (a.min == -32768 && a.max == 32767) return clamp16(v);
  int64_t s = (static_cast<int64_t>(v) - a.min) * 65535 / (static_cast<int64_t>(a.max) - a.min);
  return clamp16(s - 32768);
}

void applyAbs(EvPad& p, uint16_t code, int32_t value) {
  // Looked up with count first, as indexing alone would insert a range of the default kind for
  // each unknown code.
  Axis a = p.axes.count(code) ? p.axes[code] : Axis{};
  switch (code) {
    case ABS_X:
      p.building.ThumbLX = scaled(a, value);
      break;
    case ABS_Y:
      // evdev counts down as positive and XInput up, hence the sign change. It is done in 64 bits
      // and clamped because -32768 turns into 32768, which does not fit and becomes 32767.
      p.building.ThumbLY = clamp16(-int64_t{scaled(a, value)});
      break;  // grows down
    case ABS_RX:
      p.building.ThumbRX = scaled(a, value);
      break;
    case ABS_RY:
      p.building.ThumbRY = clamp16(-int64_t{scaled(a, value)});
      break;
    case ABS_HAT0X:
      p.hatX = value;
      break;
    case ABS_HAT0Y:
      p.hatY = value;
      break;
    default:
      return;
  }
  // Rebuilt from both hat axes each time, since a hat sends its return to 0 and no release of a
  // direction. Left and down, hatX -1 and hatY 1, give 0x0004 | 0x0002 = 0x0006.
  p.hatBits = static_cast<uint16_t>((p.hatY < 0 ? 0x0001 : 0) | (p.hatY > 0 ? 0x0002 : 0) |
                                    (p.hatX < 0 ? 0x0004 : 0) | (p.hatX > 0 ? 0x0008 : 0));
  p.building.Buttons = p.keyBits | p.hatBits;
}

// After a SYN_DROPPED the queue lost events: read the whole state again from
// the device (a node that answers no ioctl keeps what it had).
void resync(EvPad& p) {
  // One bit per key code: BTN_SOUTH, 0x130 or 304, is bit 0 of byte 38.
  uint8_t keys[KEY_MAX / 8 + 1] = {};
  if (::ioctl(p.fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
    // Cleared only once the query has succeeded, so a failed one leaves the held buttons alone.
    // The loop runs over many codes that are no pad buttons, for which buttonBit adds nothing.
    p.keyBits = 0;
    for (uint16_t code = BTN_SOUTH; code <= BTN_DPAD_RIGHT; ++code)
      if (keys[code / 8] & (1 << (code % 8))) p.keyBits |= buttonBit(code);
    p.building.Buttons = p.keyBits | p.hatBits;
  }
  // The hat axes are asked as well, so the directions merged in above from the old hatBits are
  // brought up to date here.
  for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_HAT0X, ABS_HAT0Y}) {
    struct input_absinfo info {};
    if (::ioctl(p.fd, EVIOCGABS(code), &info) >= 0) applyAbs(p, code, info.value);
  }
}

// Reads every queued event; false when the node has gone.
bool drain(EvPad& p) {
  struct input_event evs[64];
  // Runs until the queue is empty, which shows as EAGAIN. The node must therefore be open
  // non-blocking, or the loop would hang in read with the backend's lock held.
  for (;;) {
    ssize_t n = ::read(p.fd, evs, sizeof evs);
    // Running dry or being interrupted is no loss of the pad. Any other error, such as ENODEV
    // after an unplug, is.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;  // the writer of a stand-in node went away
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof evs[0]; ++i) {
      const auto& e = evs[i];
      if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        p.dropped = true;
        continue;
      }
      if (e.type == EV_SYN && e.code == SYN_REPORT) {
        // The device is asked only here because events up to this SYN_REPORT still belong to the
        // broken frame.
        if (p.dropped) {
          p.dropped = false;
          resync(p);
        }
        // Events can cancel out within a frame, or touch keys and axes that are not mapped; such a
        // frame leaves the packet number as it is.
        if (!sameGamepad(p.building, p.reported)) {
          p.reported = p.building;
          ++p.packet;
        }
        continue;
      }
      if (p.dropped) continue;
      if (e.type == EV_KEY) {
        uint16_t bit = buttonBit(e.code);
        // Both a press (1) and an autorepeat (2) keep the bit set.
        if (e.value)
          p.keyBits |= bit;
        else
          p.keyBits &= static_cast<uint16_t>(~bit);
        p.building.Buttons = p.keyBits | p.hatBits;
      } else if (e.type == EV_ABS) {
        applyAbs(p, e.code, e.value);
      }
    }
  }
}

// Whether a look must read sysfs again: when one stat of each node folder
// says a node may have come or gone (what a look that a timer or a test
// makes relies on, as the watch's events come a moment later), or when the
// live watch saw a change since the generation `seen`, which it moves on.
bool nodesMoved(const std::shared_ptr<devwatch::NodeWatch>& watch, uint64_t& seen,
                detail::NodeFolders& folders) {
  // Asked on each call, not only without a watch, so both sources stay up to date.
  bool moved = folders.Changed();
  if (watch && watch->Live()) {
    const uint64_t now = watch->Generation();
    // The exchange stands on the left of || so that it always runs. Were moved tested first, a
    // change told by the stat would leave seen behind, and the same change would cause a second
    // scan. Callers scan after this returns, so a node that appears during their scan moves the
    // generation again and is not missed.
    moved = std::exchange(seen, now) != now || moved;
  }
  return moved;
}

// Keeps up to four evdev pads open and serves them as slots. GetState and Capabilities first let
// rescanIfDue fill free slots, and GetState then drains the pad's queue and copies its last
// finished frame. A scan never closes a pad: one leaves its slot when its node fails to read in
// GetState, or through Release. One mutex covers all of it.
class EvdevBackend final : public XInputBackend {
 public:
  EvdevBackend(std::string sysRoot, std::string devRoot, const Clock& clock,
               std::shared_ptr<devwatch::NodeWatch> watch)
      : sys_(std::move(sysRoot)),
        dev_(std::move(devRoot)),
        clock_(clock),
        nodes_({dev_ + "/input"}),
        watch_(std::move(watch)) {}

  std::string Name() const override { return "evdev"; }

  uint32_t GetState(int slot, XInputState& out) override {
    if (slot < 0 || slot > 3) return kDeviceNotConnected;
    std::lock_guard lock(mu_);
    rescanIfDue();
    auto& p = slots_[slot];
    if (!p) return kDeviceNotConnected;
    // Reading is how an unplugged pad is noticed. Only its own slot is emptied, so the other pads
    // keep their numbers.
    if (!drain(*p)) {
      p.reset();
      settled_ = false;  // the next look opens the pad again if it is still listed
      return kDeviceNotConnected;
    }
    out.PacketNumber = p->packet;
    out.Gamepad = p->reported;
    return kSuccess;
  }

  std::optional<VidPid> Capabilities(int slot) override {
    if (slot < 0 || slot > 3) return std::nullopt;
    std::lock_guard lock(mu_);
    rescanIfDue();
    // Does not read the node, so a pad just unplugged is still named until GetState finds it gone.
    if (!slots_[slot]) return std::nullopt;
    return slots_[slot]->ids;
  }

  void Release() override {
    std::lock_guard lock(mu_);
    for (auto& p : slots_) p.reset();
    // Makes the next call scan in full, whatever the time and the node folders say.
    scanned_ = false;
  }

  std::optional<Clock::SteadyTime> NextLook() override {
    std::lock_guard lock(mu_);
    // Before the first scan, and after Release, the next look is due at once, so there is no time
    // to give.
    if (!scanned_ || std::any_of(slots_.begin(), slots_.end(), [](const auto& p) { return !!p; }))
      return std::nullopt;
    return lastScan_ + kRescanEvery;
  }

 private:
  // Decides in two steps whether to look and whether the look needs sysfs. After a scan at 10 s, a
  // call at 11 s returns at once unless the live watch has moved; a call at 12 s looks, and if no
  // node moved and the last scan was settled it only restarts the 2 s.
  void rescanIfDue() {
    auto now = clock_.Steady();
    // A node seen coming or going is looked at at once; otherwise every 2 s.
    const bool watched = watch_ && watch_->Live();
    if (scanned_ && now - lastScan_ < kRescanEvery && (!watched || watch_->Generation() == seen_))
      return;
    // With no event node come or gone since a scan that opened every pad it
    // listed, that scan still holds: the look costs one stat.
    const bool moved = nodesMoved(watch_, seen_, nodes_);
    const bool skip = scanned_ && settled_ && !moved;
    scanned_ = true;
    lastScan_ = now;
    if (skip) return;
    // Assumed until a pad below finds no slot or does not open; either one makes the next look
    // read sysfs again even if no node moves.
    settled_ = true;
    std::set<std::string> present;
    for (const auto& pad : sys_.evdevPads()) {
      present.insert(pad.event);
      // A pad already held is known by its event name and keeps its slot, its descriptor and its
      // state.
      bool open = std::any_of(slots_.begin(), slots_.end(),
                              [&](const auto& p) { return p && p->event == pad.event; });
      if (open) continue;
      int slot = freeSlot(pad.inputDir);
      if (slot < 0) {
        settled_ = false;
        break;
      }
      std::string node = dev_ + "/input/" + pad.event;
      // Non-blocking, as drain depends on it.
      int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        settled_ = false;  // tried again at each look: its permissions may change
        // insert tells whether the name is new, so a node that stays closed to us is logged once
        // and not every 2 s.
        if (failed_.insert(pad.event).second)
          logging::Warn("evdev pad open failed", {{"path", node}, {"err", std::strerror(errno)}});
        continue;
      }
      failed_.erase(pad.event);
      auto p = std::make_unique<EvPad>();
      p->event = pad.event;
      p->ids = pad.ids;
      p->fd = fd;
      // Ranges are asked once, at opening. The hat axes are left out because applyAbs uses only
      // their sign.
      for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) {
        struct input_absinfo info {};
        if (::ioctl(fd, EVIOCGABS(code), &info) >= 0) p->axes[code] = {info.minimum, info.maximum};
      }
      slots_[slot] = std::move(p);
    }
    // Nodes no longer listed are forgotten, so a later pad under the same event name is logged
    // again if it fails.
    for (auto it = failed_.begin(); it != failed_.end();)
      it = present.count(*it) ? std::next(it) : failed_.erase(it);
  }

  // The slot the pad's xpad LED names when it is free, else the lowest free.
  int freeSlot(const stdfs::path& inputDir) {
    std::error_code ec;
    // Without a LED folder the iterator is at its end from the start and the lowest free slot is
    // taken.
    for (const auto& e : stdfs::directory_iterator(stdfs::path(sys_.root()) / "class/leds", ec)) {
      std::string name = e.path().filename().string();
      if (!strutil::HasPrefix(name, "xpad") || name.size() == 4) continue;
      stdfs::path owner = stdfs::canonical(e.path() / "device", ec);
      if (ec) continue;
      // The LED is this pad's if the input folder lies below the LED's device. From .../1-2:1.0 to
      // .../1-2:1.0/input/input7 the relative path is input/input7, while another pad's folder
      // gives one that starts with "..".
      auto rel = inputDir.lexically_relative(owner);
      if (rel.empty() || *rel.begin() == "..") continue;
      // Numbers past 3 wrap: xpad5 asks for slot 1.
      int want = std::atoi(name.c_str() + 4) % 4;
      if (!slots_[want]) return want;
    }
    for (int s = 0; s < 4; ++s)
      if (!slots_[s]) return s;
    return -1;
  }

  detail::Sysfs sys_;
  std::string dev_;
  const Clock& clock_;
  std::mutex mu_;
  // The index is the slot number callers use, so a pad is never moved once placed.
  std::array<std::unique_ptr<EvPad>, 4> slots_;
  bool scanned_ = false;
  // Whether the last full scan opened every pad it listed and none has been
  // dropped since.
  bool settled_ = false;
  Clock::SteadyTime lastScan_{};
  std::set<std::string> failed_;  // nodes whose open failure was logged
  detail::NodeFolders nodes_;     // the event nodes' folder
  std::shared_ptr<devwatch::NodeWatch> watch_;
  uint64_t seen_ = 0;  // the watch's generation at the last scan
};

// Reads one hidraw node and owns its descriptor. Each Read makes at most one poll and one read, so
// one report comes back at a time.
class HidrawReader final : public HidReader {
 public:
  explicit HidrawReader(int fd) : fd_(fd) {}
  ~HidrawReader() override { ::close(fd_); }
  Answer Read(std::span<uint8_t> buf, std::chrono::milliseconds slice) override {
    struct pollfd pfd {
      fd_, POLLIN, 0
    };
    int r = ::poll(&pfd, 1, static_cast<int>(slice.count()));
    // An interrupted wait counts as a timeout, so a Timeout may come before the slice is over.
    if (r < 0) return {errno == EINTR ? Status::Timeout : Status::Gone, 0};
    if (r == 0) return {Status::Timeout, 0};
    // Tested before the error flags: poll can set POLLHUP along with POLLIN, and data still queued
    // should be read first.
    if (pfd.revents & POLLIN) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return {Status::Report, static_cast<size_t>(n)};
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {Status::Timeout, 0};
      return {Status::Gone, 0};  // 0 bytes: end of a stand-in node; ENODEV: unplugged
    }
    return {Status::Gone, 0};  // POLLHUP, POLLERR
  }

 private:
  int fd_;
};

// Lists HID interfaces from sysfs and opens their nodes by path. A scan builds the table from path
// to node that Attributes, OpenRead and NodeOpens look up through entry. Two locks are used:
// scanMu_ is held for a whole scan and mu_ only for moments around the table, so lookups of known
// paths do not wait for sysfs. The order is scanMu_ first, then mu_.
class LinuxHid final : public HidPlatform {
 public:
  LinuxHid(std::string sysRoot, std::string devRoot, std::shared_ptr<devwatch::NodeWatch> watch)
      : sys_(std::move(sysRoot)),
        dev_(std::move(devRoot)),
        nodes_({dev_, dev_ + "/input"}),
        watch_(std::move(watch)) {}

  // Scans sysfs only when a hidraw or event node may have come or gone
  // since the last scan (the hidraw nodes sit in /dev itself); otherwise
  // answers what that scan found.
  std::optional<std::vector<std::string>> ListInterfaces() override {
    std::lock_guard scanLock(scanMu_);
    // nodesMoved comes first so that it also runs before the first scan and takes note of the
    // folders' state; the other way round, the second call would scan again for nothing.
    if (!nodesMoved(watch_, seen_, nodes_) && listed_) return *listed_;
    listed_ = scan();
    return *listed_;
  }

  std::optional<VidPid> Attributes(const std::string& path) override {
    auto e = entry(path);
    if (!e) return std::nullopt;
    return e->ids;
  }

  Result<std::unique_ptr<HidReader>> OpenRead(const std::string& path) override {
    auto e = entry(path);
    // Only hidraw nodes deliver raw HID reports. An evdev pad is listed too, but its event node
    // would yield input events, so it is refused here.
    if (!e || !strutil::HasPrefix(e->node, "hidraw"))
      return Fail(Errorf("no hidraw node for {}", path));
    std::string node = dev_ + "/" + e->node;
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(Errorf("open {}: {}", node, std::strerror(errno)));
    return std::unique_ptr<HidReader>(std::make_unique<HidrawReader>(fd));
  }

  bool NodeOpens(const std::string& path) override {
    auto e = entry(path);
    if (!e) return false;
    // Unlike OpenRead this takes both kinds, since the entry holds the path below the device root:
    // "hidraw3" or "input/event5".
    std::string node = dev_ + "/" + e->node;
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  // The interfaces sysfs lists now.
  std::vector<std::string> scan() {
    std::map<std::string, Entry> found;
    std::vector<std::string> out;
    std::error_code ec;
    stdfs::path cls = stdfs::path(sys_.root()) / "class/hidraw";
    if (!stdfs::exists(cls, ec)) return std::vector<std::string>{};
    auto sys = sys_.remembering();
    std::vector<stdfs::path> raws;
    for (const auto& e : stdfs::directory_iterator(cls, ec)) raws.push_back(e.path());
    // Directory order is not defined, so sorting keeps the listing the same from scan to scan. It
    // goes by text: hidraw10 comes before hidraw2.
    std::sort(raws.begin(), raws.end());
    for (const auto& raw : raws) {
      stdfs::path hidDir = stdfs::canonical(raw / "device", ec);
      if (ec) continue;
      auto n = sys.node(hidDir);
      if (!n) continue;
      std::string path = InterfacePath(n->id, kHidClassGuid);
      found[path] = {raw.filename().string(), n->ids};
      out.push_back(path);
    }
    for (const auto& pad : sys.evdevPads()) {
      auto n = sys.node(pad.inputDir);
      if (!n) continue;
      std::string path = InterfacePath(n->id, kHidClassGuid);
      found[path] = {"input/" + pad.event, n->ids};
      out.push_back(path);
    }
    std::lock_guard lock(mu_);
    // The table is replaced as a whole at the end, so a lookup during a scan sees the old one and
    // never a part of the new.
    known_ = std::move(found);
    return out;
  }

  struct Entry {
    std::string node;  // below /dev: "hidraw3", or "input/event5" for an evdev pad
    VidPid ids;
  };
  // Finds a path in the table, scanning once if it is not there. It returns a copy, as the table
  // may be replaced as soon as the lock is released.
  std::optional<Entry> entry(const std::string& path) {
    {
      // This lock must end before ListInterfaces is called: its scan takes mu_ too, and locking a
      // std::mutex twice in one thread is a deadlock.
      std::lock_guard lock(mu_);
      if (auto it = known_.find(path); it != known_.end()) return it->second;
    }
    (void)ListInterfaces();  // a path listed before this facility existed
    std::lock_guard lock(mu_);
    if (auto it = known_.find(path); it != known_.end()) return it->second;
    return std::nullopt;
  }

  detail::Sysfs sys_;
  std::string dev_;
  std::mutex scanMu_;  // one scan at a time; guards nodes_, seen_ and listed_
  detail::NodeFolders nodes_;
  std::shared_ptr<devwatch::NodeWatch> watch_;
  // Each user of the shared watch keeps its own last generation, so a scan here does not hide a
  // change from the evdev slots.
  uint64_t seen_ = 0;
  std::optional<std::vector<std::string>> listed_;
  std::mutex mu_;
  std::map<std::string, Entry> known_;
};

// Describes the present devices from sysfs, read anew at each call. No result is kept between
// calls, unlike in the other two facilities, so there is no table to guard.
class LinuxTree final : public DeviceTree {
 public:
  explicit LinuxTree(std::string sysRoot) : sys_(std::move(sysRoot)) {}

  std::optional<std::vector<DeviceNode>> Nodes() override {
    std::error_code ec;
    stdfs::path root(sys_.root());
    if (!stdfs::exists(root, ec)) return std::nullopt;
    auto sys = sys_.remembering();
    // A set of resolved paths, because one folder can be reached through more than one of the
    // sources below.
    std::set<stdfs::path> dirs;
    auto addAll = [&](const stdfs::path& folder) {
      for (const auto& e : stdfs::directory_iterator(folder, ec)) {
        auto d = stdfs::canonical(e.path(), ec);
        if (!ec) dirs.insert(d);
      }
    };
    addAll(root / "bus/usb/devices");
    addAll(root / "bus/hid/devices");
    for (const auto& pad : sys.evdevPads()) dirs.insert(pad.inputDir);
    // Runs over a copy, as the loop adds to dirs itself. A folder below one named "hci..." brings
    // that parent in, which none of the sources above lists by itself.
    for (const auto& d : std::set<stdfs::path>(dirs))
      if (strutil::HasPrefix(d.parent_path().filename().string(), "hci"))
        dirs.insert(d.parent_path());
    std::vector<std::pair<size_t, DeviceNode>> nodes;
    for (const auto& d : dirs) {
      auto n = sys.node(d);
      if (!n) continue;
      nodes.push_back({depth(d), describe(*n)});
    }
    // A folder's path has more parts than its parent's, so sorting by length puts parents first as
    // Nodes promises. The stable sort keeps path order among equals.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DeviceNode> out;
    // Goes ahead of the sorted nodes, as it has no parent.
    if (sys_.hasUinput())
      out.push_back({detail::Sysfs::virtualBusId(),
                     "",
                     {std::string(kVirtualBusHardwareId)},
                     std::string(kVirtualBusDesc),
                     std::string(kVirtualBusDesc)});
    for (auto& [d, n] : nodes) out.push_back(std::move(n));
    return out;
  }

  std::optional<std::vector<std::string>> XusbInterfaces() override {
    std::vector<std::string> out;
    for (const auto& [path, led] : leds()) out.push_back(path);
    return out;
  }

  std::optional<std::array<uint8_t, 3>> XusbLed(const std::string& path) override {
    for (const auto& [p, n] : leds())
      if (p == path) return std::array<uint8_t, 3>{0x01, 0x01, static_cast<uint8_t>(n % 4 + 2)};
    return std::nullopt;
  }

 private:
  static size_t depth(const stdfs::path& p) { return std::distance(p.begin(), p.end()); }

  // The xpad LEDs: the interface path of the node that owns each, with N of "xpadN".
  std::vector<std::pair<std::string, int>> leds() {
    std::vector<std::pair<std::string, int>> out;
    std::error_code ec;
    std::vector<stdfs::path> entries;
    for (const auto& e : stdfs::directory_iterator(stdfs::path(sys_.root()) / "class/leds", ec))
      entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      std::string name = e.filename().string();
      // Takes "xpad" followed by digits only, so the atoi below has a whole number to read.
      if (!strutil::HasPrefix(name, "xpad") || name.size() == 4 ||
          !std::all_of(name.begin() + 4, name.end(), ::isdigit))
        continue;
      stdfs::path owner = stdfs::canonical(e / "device", ec);
      if (ec) continue;
      // The LED's device may itself be no node of the tree, so the walk goes up to the nearest
      // folder that is one. A LED with none above it is left out.
      for (stdfs::path p = owner; p.has_relative_path() && p != p.parent_path();
           p = p.parent_path())
        if (auto n = sys_.node(p)) {
          out.push_back({InterfacePath(n->id, kXusbClassGuid), std::atoi(name.c_str() + 4)});
          break;
        }
    }
    return out;
  }

  DeviceNode describe(const detail::SysNode& n) {
    DeviceNode d;
    d.id = n.id;
    d.parent = n.parent;
    // The hardware id is the instance id without its last part: USB\VID_045E&PID_028E\1-2 gives
    // USB\VID_045E&PID_028E.
    d.hardwareIds = {n.id.substr(0, n.id.rfind('\\'))};
    std::error_code ec;
    stdfs::path usbDevice = n.dir;
    // The product text belongs to the USB device, so from an interface or HID folder the walk
    // climbs to the first folder with an idVendor file.
    while (usbDevice.has_relative_path() && !stdfs::exists(usbDevice / "idVendor", ec))
      usbDevice = usbDevice.parent_path();
    std::string product = detail::readText(usbDevice / "product");
    std::string inputName = detail::readText(n.dir / "name");
    // A folder without a name file of its own may have input folders below it; the first name
    // found there is used.
    if (inputName.empty())
      for (const auto& e : stdfs::directory_iterator(n.dir / "input", ec)) {
        inputName = detail::readText(e.path() / "name");
        if (!inputName.empty()) break;
      }
    if (strutil::HasPrefix(n.id, "USB\\")) {
      d.desc = product.empty() ? "USB device" : product;
      d.friendlyName = product;
    } else if (strutil::HasPrefix(n.id, "BTHENUM\\")) {
      d.desc = "Bluetooth device";
    } else {
      d.desc = "HID-compliant game controller";
      d.friendlyName = inputName.empty() ? product : inputName;
    }
    return d;
  }

  detail::Sysfs sys_;
};

// An empty text is no number, which lets isUsbPortName refuse "1-2:.0" without a case of its own.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 1-2, 1-2.3.4, 1-2:1.0 (a bus, a port path and an optional interface).
bool isUsbPortName(std::string_view s) {
  // For "1-2.3:1.0" the interface "1.0" is cut off first, then bus "1", and the ports "2" and "3"
  // are checked one by one. No slash can pass, which matters because RebuildUSBDevice joins the
  // name to a sysfs path. A root hub such as "usb1" has no dash and fails.
  std::string_view iface;
  if (auto colon = s.find(':'); colon != std::string_view::npos) {
    iface = s.substr(colon + 1);
    s = s.substr(0, colon);
    auto dot = iface.find('.');
    if (dot == std::string_view::npos || !isDigits(iface.substr(0, dot)) ||
        !isDigits(iface.substr(dot + 1)))
      return false;
  }
  auto dash = s.find('-');
  if (dash == std::string_view::npos || !isDigits(s.substr(0, dash))) return false;
  for (auto& part : strutil::Split(s.substr(dash + 1), "."))
    if (!isDigits(part)) return false;
  return true;
}

}  // namespace

System LinuxSystem(std::string sysRoot, std::string devRoot, const Clock& clock, NodeLook look) {
  // One watch serves both the slots and the HID listing. With kTimed it stays null, and nodesMoved
  // then goes by the folders' stat alone.
  std::shared_ptr<devwatch::NodeWatch> nodes;
  if (look == NodeLook::kWatched)
    nodes = devwatch::NodeWatch::Open({devRoot, devRoot + "/input"}, "game pads");
  return {std::make_shared<EvdevBackend>(sysRoot, devRoot, clock, nodes),
          std::make_shared<LinuxHid>(sysRoot, devRoot, nodes), std::make_shared<LinuxTree>(sysRoot),
          nodes};
}

Status WriteSysfs(const std::string& file, std::string_view value) {
  // No O_CREAT, so a missing attribute is an error, and O_NOFOLLOW makes a link in the last place
  // one too.
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("write {}: {}", file, std::strerror(errno)));
  ssize_t n = ::write(fd, value.data(), value.size());
  // Kept before close, which may change errno.
  int err = errno;
  ::close(fd);
  // A short write is not continued: the kernel would take the rest as a value of its own.
  if (n != static_cast<ssize_t>(value.size()))
    return Fail(Errorf("write {}: {}", file, n < 0 ? std::strerror(err) : "short write"));
  return Ok();
}

Status RebuildUSBDevice(const std::string& sysRoot, std::string_view id, const SysfsWriter& write) {
  auto sep = id.rfind('\\');
  if (!strutil::HasPrefix(id, "USB\\") || sep == std::string_view::npos ||
      !isUsbPortName(id.substr(sep + 1)))
    return Fail(Errorf("not a USB device id: {}", id));
  std::string name(id.substr(sep + 1));
  detail::Sysfs sys(sysRoot);
  std::error_code ec;
  stdfs::path dir = stdfs::canonical(stdfs::path(sysRoot) / "bus/usb/devices" / name, ec);
  if (ec) return Fail(Errorf("no USB device {}", name));
  auto n = sys.node(dir);
  // The port alone is not enough, as another device may have been plugged in there since the id
  // was read. The whole id is compared, in upper case, so the caller's letter case does not
  // matter.
  if (!n || n->id != strutil::ToUpperASCII(id))
    return Fail(Errorf("USB device {} is not {}", name, id));
  std::string cls = detail::readText(dir / "bDeviceClass");
  // An interface folder has no bDeviceClass file, so its own class is read instead.
  if (cls.empty()) cls = detail::readText(dir / "bInterfaceClass");
  // Switching off a hub would take down all devices behind it.
  if (cls == "09") return Fail(Errorf("USB device {} is a hub", name));
  std::string authorized = (dir / "authorized").string();
  // The order is what forces the new detection: "0" unbinds the drivers and "1" lets the device
  // come back. The first failing write ends the sequence and its error is returned.
  if (auto s = write(authorized, "0"); !s) return s;
  if (auto s = write(authorized, "1"); !s) return s;
  if (name.find(':') == std::string::npos) return Ok();
  return write((stdfs::path(sysRoot) / "bus/usb/drivers_probe").string(), name);
}

}  // namespace velmorant::pads

#include "internal/platform/pads/pads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/logging/log.h"
#include "internal/platform/pads/sysfs.h"
#include "internal/testing/hostile_files.h"
#include "internal/testing/pad_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::pads {
namespace {

using std::chrono::milliseconds;

// The writing end of a FIFO node, opened before the layer opens the reading
// end (so the reader does not see an end of file at once).
struct Writer {
  int fd = -1;
  explicit Writer(const std::string& path) { fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK); }
  ~Writer() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void Event(uint16_t type, uint16_t code, int32_t value) {
    struct input_event e {};
    e.type = type;
    e.code = code;
    e.value = value;
    ASSERT_EQ(::write(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  }
  void Syn() { Event(EV_SYN, SYN_REPORT, 0); }
  void Bytes(const std::vector<uint8_t>& b) {
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
};

struct Machine {
  testing::TempDir dir;
  testing::PadTree t{dir.Sub("m")};
  FakeClock clock;
};

// A sysfs attribute that is a FIFO, a link to /dev/zero or a huge file reads
// as unreadable at once.
TEST(SysfsTest, AnAttributeThatIsNotAPlainSmallFileReadsAsEmpty) {
  testing::TempDir dir;
  std::ofstream(dir.Sub("product")) << "Pad\n";
  EXPECT_EQ(detail::readText(dir.Sub("product")), "Pad");
  for (testing::Hostile h : testing::kHostileFiles) {
    testing::PlantHostile(dir.Sub("product"), h);
    EXPECT_EQ(detail::readText(dir.Sub("product")), "") << testing::Name(h);
  }
}

TEST(EvdevTest, PacketNumbersCountChangingReports) {
  Machine m;
  std::string iface =
      (m.t.UsbDevice("1-3", {0x045E, 0x028E}, "Controller", 1), m.t.UsbInterface("1-3", 0, 0xff));
  Writer w(m.t.EvdevPad(iface, {0x045E, 0x028E}, "pad"));
  auto sys = LinuxSystem(m.t.sys(), m.t.dev(), m.clock);
  XInputState st;
  ASSERT_EQ(sys.xinput->GetState(0, st), kSuccess);
  EXPECT_EQ(st.PacketNumber, 0u);
  EXPECT_EQ(sys.xinput->GetState(1, st), kDeviceNotConnected);
  EXPECT_EQ(sys.xinput->Capabilities(0)->pid, 0x028E);

  struct Step {
    std::vector<std::tuple<uint16_t, uint16_t, int32_t>> events;  // then one SYN_REPORT
    uint32_t packet;
    uint16_t buttons;
    int16_t lx, ly;
  };
  std::vector<Step> steps = {
      {{{EV_KEY, BTN_SOUTH, 1}}, 1, 0x1000, 0, 0},
      {{}, 1, 0x1000, 0, 0},                        // an empty report changes nothing
      {{{EV_KEY, BTN_SOUTH, 1}}, 1, 0x1000, 0, 0},  // nor a repeat of the same state
      {{{EV_KEY, BTN_NORTH, 1}, {EV_KEY, BTN_WEST, 1}, {EV_KEY, BTN_TL, 1}}, 2, 0xD100, 0, 0},
      {{{EV_KEY, BTN_SOUTH, 0},
        {EV_KEY, BTN_NORTH, 0},
        {EV_KEY, BTN_WEST, 0},
        {EV_KEY, BTN_TL, 0},
        {EV_KEY, BTN_EAST, 1},
        {EV_KEY, BTN_TR, 1},
        {EV_KEY, BTN_SELECT, 1},
        {EV_KEY, BTN_START, 1},
        {EV_KEY, BTN_MODE, 1}},
       3,
       0x2000 | 0x0200 | 0x0020 | 0x0010 | 0x0400,
       0,
       0},
      {{{EV_KEY, BTN_EAST, 0},
        {EV_KEY, BTN_TR, 0},
        {EV_KEY, BTN_SELECT, 0},
        {EV_KEY, BTN_START, 0},
        {EV_KEY, BTN_MODE, 0},
        {EV_ABS, ABS_HAT0X, 1},
        {EV_ABS, ABS_HAT0Y, -1}},
       4,
       0x0008 | 0x0001,
       0,
       0},
      {{{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 0}, {EV_KEY, BTN_DPAD_DOWN, 1}},
       5,
       0x0002,
       0,
       0},
      // Y grows downwards in evdev: pushing the stick up gives a positive LY.
      {{{EV_KEY, BTN_DPAD_DOWN, 0}, {EV_ABS, ABS_X, 20000}, {EV_ABS, ABS_Y, -32768}},
       6,
       0,
       20000,
       32767},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    for (auto [type, code, value] : steps[i].events) w.Event(type, code, value);
    w.Syn();
    ASSERT_EQ(sys.xinput->GetState(0, st), kSuccess);
    EXPECT_EQ(st.PacketNumber, steps[i].packet) << i;
    EXPECT_EQ(st.Gamepad.Buttons, steps[i].buttons) << i;
    EXPECT_EQ(st.Gamepad.ThumbLX, steps[i].lx) << i;
    EXPECT_EQ(st.Gamepad.ThumbLY, steps[i].ly) << i;
  }

  // Events between SYN_DROPPED and the next report are thrown away.
  w.Event(EV_KEY, BTN_SOUTH, 1);
  w.Event(EV_SYN, SYN_DROPPED, 0);
  w.Event(EV_KEY, BTN_EAST, 1);
  w.Syn();
  ASSERT_EQ(sys.xinput->GetState(0, st), kSuccess);
  EXPECT_EQ(st.Gamepad.Buttons & 0x2000, 0);

  // The writer goes: the slot is free at once; a new pad is found at the
  // next scan, 2 s later.
  w.Close();
  EXPECT_EQ(sys.xinput->GetState(0, st), kDeviceNotConnected);
  Writer again(m.t.dev() + "/input/event0");
  EXPECT_EQ(sys.xinput->GetState(0, st), kDeviceNotConnected);
  m.clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(sys.xinput->GetState(0, st), kSuccess);
  EXPECT_EQ(st.PacketNumber, 0u);

  // A pause closes the node; the next call opens it again.
  sys.xinput->Release();
  EXPECT_EQ(sys.xinput->GetState(0, st), kSuccess);
}

TEST(EvdevTest, SlotsFromLedsOrLowestFree) {
  Machine m;
  auto& t = m.t;
  std::string a = (t.UsbDevice("1-3", {0x045E, 0x028E}, "A", 1), t.UsbInterface("1-3", 0, 0xff));
  std::string b = (t.UsbDevice("1-4", {0x045E, 0x02EA}, "B", 1), t.UsbInterface("1-4", 0, 0xff));
  Writer wa(t.EvdevPad(a, {0x045E, 0x028E}, "A"));
  Writer wb(t.EvdevPad(b, {0x045E, 0x02EA}, "B"));
  Writer wc(t.EvdevPad(b, {0x045E, 0x02EA}, "C"));
  t.Led("xpad5", a);  // slot 1
  t.Led("xpad7", b);  // slot 3 for B; C takes the lowest free one
  // Pads read over HID are never slots, nor is a device without BTN_SOUTH.
  Writer ds4(t.EvdevPad(a, {0x054C, 0x05C4}, "DS4"));
  Writer mouse(t.EvdevPad(a, {0x046D, 0xC077}, "mouse", false));
  auto sys = LinuxSystem(t.sys(), t.dev(), m.clock);
  std::vector<uint16_t> pids;
  for (int s = 0; s < 4; ++s) pids.push_back(sys.xinput->Capabilities(s).value_or(VidPid{}).pid);
  EXPECT_EQ(pids, (std::vector<uint16_t>{0x02EA, 0x028E, 0, 0x02EA}));
}

TEST(EvdevTest, AxesScaledFromTheirRange) {
  // The FIFO answers no absinfo request: the full 16-bit range is assumed,
  // and a value past it is clamped after the sign change.
  Machine m;
  Writer w(m.t.EvdevPad("", {0x045E, 0x028E}, "virtual"));
  auto sys = LinuxSystem(m.t.sys(), m.t.dev(), m.clock);
  XInputState st;
  ASSERT_EQ(sys.xinput->GetState(0, st), kSuccess);
  w.Event(EV_ABS, ABS_RX, -32768);
  w.Event(EV_ABS, ABS_RY, 32767);
  w.Syn();
  ASSERT_EQ(sys.xinput->GetState(0, st), kSuccess);
  EXPECT_EQ(st.Gamepad.ThumbRX, -32768);
  EXPECT_EQ(st.Gamepad.ThumbRY, -32767);
}

TEST(HidrawTest, InterfacesReportsAndUnplug) {
  Machine m;
  auto& t = m.t;
  t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
  std::string ds4 = t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x05C4});
  t.UsbDevice("1-5", {0x054C, 0x09CC}, "Wireless Controller", 1);
  t.Hid(t.UsbInterface("1-5", 0), 3, {0x054C, 0x09CC});
  t.Hid(t.BluetoothConnection(), 5, {0x054C, 0x0CE6});
  auto sys = LinuxSystem(t.sys(), t.dev(), m.clock);
  auto paths = sys.hid->ListInterfaces();
  ASSERT_TRUE(paths);
  EXPECT_EQ(
      *paths,
      (std::vector<std::string>{
          R"(\\?\hid#vid_054c&pid_05c4&mi_03#0003:054c:05c4.0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
          R"(\\?\hid#vid_054c&pid_09cc#0003:054c:09cc.0002#{4d1e55b2-f16f-11cf-88cb-001111000030})",
          R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&0ce6#0005:054c:0ce6.0003#{4d1e55b2-f16f-11cf-88cb-001111000030})"}));
  EXPECT_EQ(sys.hid->Attributes((*paths)[2])->pid, 0x0CE6);
  EXPECT_FALSE(sys.hid->Attributes(R"(\\?\hid#vid_054c&pid_05c4#nothing#{x})"));

  Writer w(ds4);
  auto r = sys.hid->OpenRead((*paths)[0]);
  ASSERT_TRUE(r) << r.error().message();
  std::array<uint8_t, 1024> buf{};
  EXPECT_EQ((*r)->Read(buf, milliseconds(0)).status, HidReader::Status::Timeout);
  w.Bytes({0x01, 0x80, 0x80, 0x80, 0x80, 0x28, 0, 0, 0, 0});
  auto a = (*r)->Read(buf, milliseconds(100));
  EXPECT_EQ(a.status, HidReader::Status::Report);
  EXPECT_EQ(a.size, 10u);
  EXPECT_EQ(buf[5], 0x28);
  w.Close();  // unplugged
  EXPECT_EQ((*r)->Read(buf, milliseconds(100)).status, HidReader::Status::Gone);
}

// Sets the modification time of `folder` an hour back (or to now), as a
// folder whose last change is long past (or just happened) reads.
void SetAge(const std::string& folder, bool old) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (old) {
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 3600;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << folder;
}

// The evdev slots and the HID listing read sysfs again only when a folder of
// device nodes changed: sysfs entries that come while /dev stays as it was
// are not read, and are seen at the first look after a node folder changed.
TEST(LooksTest, SysfsIsReadAgainOnlyWhenANodeFolderChanged) {
  Machine m;
  auto& t = m.t;
  namespace stdfs = std::filesystem;
  std::string iface =
      (t.UsbDevice("1-3", {0x045E, 0x028E}, "Controller", 1), t.UsbInterface("1-3", 0, 0xff));
  Writer w(t.EvdevPad(iface, {0x045E, 0x028E}, "pad"));
  t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
  t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x05C4});
  // The pads' class entries are moved aside (to a folder of the same depth,
  // where their relative links still resolve) before the first look and put
  // back behind it, with /dev left alone.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"class/input/event0", "class/aside/event0"},
      {"class/hidraw/hidraw0", "class/aside/hidraw0"}};
  stdfs::create_directories(t.sys() + "/class/aside");
  for (const auto& [at, aside] : links) stdfs::rename(t.sys() + "/" + at, t.sys() + "/" + aside);
  const std::vector<std::string> nodeFolders = {t.dev(), t.dev() + "/input"};
  for (const auto& f : nodeFolders) SetAge(f, true);

  auto sys = LinuxSystem(t.sys(), t.dev(), m.clock);
  XInputState st;
  EXPECT_EQ(sys.xinput->GetState(0, st), kDeviceNotConnected);
  EXPECT_EQ(sys.hid->ListInterfaces()->size(), 0u);

  for (const auto& [at, aside] : links) stdfs::rename(t.sys() + "/" + aside, t.sys() + "/" + at);
  m.clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(sys.xinput->GetState(0, st), kDeviceNotConnected);  // the look only stat'ed /dev
  EXPECT_EQ(sys.hid->ListInterfaces()->size(), 0u);

  for (const auto& f : nodeFolders) SetAge(f, false);  // a node came or went
  m.clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(sys.xinput->GetState(0, st), kSuccess);
  EXPECT_EQ(sys.hid->ListInterfaces()->size(), 2u);  // the DualShock 4 and the evdev pad
}

// A folder changed less than a second ago does not tell whether it changed
// again since: the look after it scans even when the folder reads the same.
TEST(LooksTest, AFolderChangedJustNowIsScannedAgain) {
  testing::TempDir dir;
  detail::NodeFolders f({dir.path()});
  SetAge(dir.path(), false);
  EXPECT_TRUE(f.Changed());
  EXPECT_TRUE(f.Changed());
  SetAge(dir.path(), true);
  EXPECT_TRUE(f.Changed());   // its times moved
  EXPECT_FALSE(f.Changed());  // and stayed
  std::filesystem::remove(dir.path());
  EXPECT_TRUE(f.Changed());  // gone
  EXPECT_FALSE(f.Changed());
}

// Opens as the unprivileged user "nobody" when the test runs as root, so a
// node without read permission refuses the open as it does for the user.
template <class F>
auto asNobody(F f) {
  bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  auto out = f();
  if (root) ::setfsuid(0);
  return out;
}

TEST(HidrawTest, UnreadableNodeIsAnErrorNamingIt) {
  Machine m;
  m.t.UsbDevice("1-2", {0x054C, 0x0CE6}, "DualSense", 4);
  std::string node = m.t.Hid(m.t.UsbInterface("1-2", 3), 3, {0x054C, 0x0CE6});
  ::chmod(node.c_str(), 0200);
  auto sys = LinuxSystem(m.t.sys(), m.t.dev(), m.clock);
  auto paths = sys.hid->ListInterfaces();
  auto r = asNobody([&] { return sys.hid->OpenRead((*paths)[0]); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + node + ": Permission denied");
}

TEST(TreeTest, NodesAndXusbLeds) {
  Machine m;
  auto& t = m.t;
  std::string iface =
      (t.UsbDevice("1-3", {0x045E, 0x028E}, "Controller", 1), t.UsbInterface("1-3", 0, 0xff));
  t.EvdevPad(iface, {0x045E, 0x028E}, "pad");
  t.Led("xpad6", iface);
  auto sys = LinuxSystem(t.sys(), t.dev(), m.clock);
  auto nodes = sys.tree->Nodes();
  ASSERT_TRUE(nodes);
  std::vector<std::string> ids;
  for (const auto& n : *nodes) ids.push_back(n.id + " <- " + n.parent);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     R"(USB\VID_1D6B&PID_0002\USB1 <- )",
                     R"(USB\VID_045E&PID_028E\1-3 <- USB\VID_1D6B&PID_0002\USB1)",
                     R"(HID\VID_045E&PID_028E&IG_00\INPUT0 <- USB\VID_045E&PID_028E\1-3)"}));
  EXPECT_EQ((*nodes)[1].friendlyName, "Controller");
  auto xusb = sys.tree->XusbInterfaces();
  ASSERT_TRUE(xusb);
  ASSERT_EQ(xusb->size(), 1u);
  EXPECT_EQ((*xusb)[0], R"(\\?\usb#vid_045e&pid_028e#1-3#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb})");
  EXPECT_EQ((*sys.tree->XusbLed((*xusb)[0]))[2], 4);  // xpad6: slot 2
  EXPECT_FALSE(sys.tree->XusbLed("\\\\?\\usb#other#{x}"));

  // The virtual pad bus exists with uinput only.
  auto withBus = [&] {
    auto now = sys.tree->Nodes();
    for (const auto& n : *now)
      if (n.desc == kVirtualBusDesc) return true;
    return false;
  };
  EXPECT_FALSE(withBus());
  t.Uinput();
  EXPECT_TRUE(withBus());
}

TEST(RebuildTest, RefusesAndRebuilds) {
  Machine m;
  auto& t = m.t;
  std::string dev = t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
  std::string iface = t.UsbInterface("1-2", 3);
  t.UsbDevice("1-1", {0x05E3, 0x0610}, "Hub", 1, 0x09);
  struct Case {
    std::string id;
    std::string err;  // empty: rebuilt
  };
  std::vector<Case> cases = {
      {R"(USB\VID_054C&PID_05C4\1-2)", ""},
      {R"(USB\VID_054C&PID_05C4&MI_03\1-2:1.3)", ""},
      {R"(USB\VID_054C&PID_05C4\..\..\..\devices)",
       "not a USB device id: USB\\VID_054C&PID_05C4\\..\\..\\..\\devices"},
      {R"(USB\VID_054C&PID_05C4\../1-2)", "not a USB device id: USB\\VID_054C&PID_05C4\\../1-2"},
      {R"(HID\VID_054C&PID_05C4\1-2)", "not a USB device id: HID\\VID_054C&PID_05C4\\1-2"},
      {R"(USB\VID_054C&PID_0CE6\1-2)", "USB device 1-2 is not USB\\VID_054C&PID_0CE6\\1-2"},
      {R"(USB\VID_054C&PID_05C4\1-9)", "no USB device 1-9"},
      {R"(USB\VID_05E3&PID_0610\1-1)", "USB device 1-1 is a hub"},
      {R"(USB\VID_054C&PID_05C4\1-2:1)", "not a USB device id: USB\\VID_054C&PID_05C4\\1-2:1"},
  };
  auto text = [](const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string probe = t.sys() + "/bus/usb/drivers_probe";
  for (const auto& c : cases) {
    std::ofstream(dev + "/authorized") << "untouched";
    std::ofstream(iface + "/authorized") << "untouched";
    std::ofstream(probe) << "untouched";
    auto s = RebuildUSBDevice(t.sys(), c.id);
    if (c.err.empty()) {
      EXPECT_TRUE(s) << c.id << ": " << s.error().message();
      bool isInterface = c.id.find(':') != std::string::npos;
      EXPECT_EQ(text((isInterface ? iface : dev) + "/authorized"), "1") << c.id;  // "0" first
      // An interface is probed again by name; a device by the kernel itself.
      EXPECT_EQ(text(probe), isInterface ? "1-2:1.3" : "untouched") << c.id;
    } else {
      ASSERT_FALSE(s) << c.id;
      EXPECT_EQ(s.error().message(), c.err);
    }
  }
}

TEST(RebuildTest, NeverWritesThroughALink) {
  Machine m;
  std::string dev = m.t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 1);
  std::string outside = m.dir.Sub("outside");
  std::ofstream(outside) << "kept";
  std::filesystem::remove(dev + "/authorized");
  std::filesystem::create_symlink(outside, dev + "/authorized");
  auto s = RebuildUSBDevice(m.t.sys(), R"(USB\VID_054C&PID_05C4\1-2)");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write " + dev + "/authorized: Too many levels of symbolic links");
  std::ifstream in(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "kept");
}

// Against the kernel's own behaviour: the interface's sysfs entry outlives
// its driver, and a re-authorised interface gets its driver back only when
// probed. Whether the pad is back is what its hidraw node says.
TEST(RebuildTest, PadNodeComesBackOnlyWhenTheRebuildProbes) {
  const std::string ifaceId = R"(USB\VID_054C&PID_05C4&MI_03\1-2:1.3)";
  const std::string devId = R"(USB\VID_054C&PID_05C4\1-2)";
  struct Case {
    std::string name;
    std::string id;
    bool toggleOnly;  // writes authorized 0 then 1 and nothing else
    bool probeFails;
    bool back;
  };
  std::vector<Case> cases = {
      {"interface, re-probed", ifaceId, false, false, true},
      {"whole device", devId, false, false, true},
      {"interface toggled without a probe", ifaceId, true, false, false},
      {"driver refuses the probe", ifaceId, false, true, false},
  };
  for (const auto& c : cases) {
    Machine m;
    auto& t = m.t;
    t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
    std::string audio = t.UsbInterface("1-2", 0, 1);
    std::string iface = t.UsbInterface("1-2", 3);
    t.Hid(iface, 3, {0x054C, 0x05C4});
    auto sys = LinuxSystem(t.sys(), t.dev(), m.clock);
    auto before = sys.hid->ListInterfaces();
    ASSERT_TRUE(before && before->size() == 1u) << c.name;
    const std::string path = (*before)[0];
    ASSERT_TRUE(sys.hid->NodeOpens(path)) << c.name;
    if (c.probeFails) t.FailProbe(iface);
    auto kernel = t.Kernel();
    if (c.toggleOnly) {
      ASSERT_TRUE(kernel(iface + "/authorized", "0"));
      ASSERT_TRUE(kernel(iface + "/authorized", "1"));
    } else {
      auto s = RebuildUSBDevice(t.sys(), c.id, kernel);
      ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    }
    EXPECT_TRUE(std::filesystem::exists(iface + "/bInterfaceNumber")) << c.name;
    EXPECT_EQ(sys.hid->NodeOpens(path), c.back) << c.name;
    auto after = sys.hid->ListInterfaces();
    EXPECT_EQ(after && after->size() == 1u, c.back) << c.name;
    // The pad's other interfaces keep (or, for a whole device, get back) their driver.
    EXPECT_TRUE(std::filesystem::is_symlink(audio + "/driver")) << c.name;
  }
}

TEST(UinputTest, VirtualX360PadIsASlot) {
  int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK);
  if (fd < 0) GTEST_SKIP() << "/dev/uinput cannot be opened for writing here: no virtual pad";
  // A virtual X360 pad as the streaming host makes one, read back through
  // the machine's own /sys and /dev.
  ::ioctl(fd, UI_SET_EVBIT, EV_KEY);
  ::ioctl(fd, UI_SET_EVBIT, EV_ABS);
  for (int k : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST}) ::ioctl(fd, UI_SET_KEYBIT, k);
  for (int a : {ABS_X, ABS_Y}) ::ioctl(fd, UI_SET_ABSBIT, a);
  struct uinput_user_dev u {};
  std::snprintf(u.name, sizeof u.name, "Microsoft X-Box 360 pad (test)");
  u.id.bustype = BUS_USB;
  u.id.vendor = 0x045E;
  u.id.product = 0x028E;
  for (int a : {ABS_X, ABS_Y}) u.absmin[a] = -32768, u.absmax[a] = 32767;
  ASSERT_EQ(::write(fd, &u, sizeof u), static_cast<ssize_t>(sizeof u));
  ASSERT_EQ(::ioctl(fd, UI_DEV_CREATE), 0);
  FakeClock clock;
  auto sys = LinuxSystem("/sys", "/dev", clock);
  bool found = false;
  for (int s = 0; s < 4; ++s)
    if (auto ids = sys.xinput->Capabilities(s); ids && ids->vid == 0x045E && ids->pid == 0x028E)
      found = true;
  ::ioctl(fd, UI_DEV_DESTROY);
  ::close(fd);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace velmorant::pads

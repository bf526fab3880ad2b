/*
 * Checks the pad inventory and the gamepad report, from the parsing of instance ids up to the
 * finished report. FixtureMachine puts a Service over a temporary device tree; those tests fill
 * the tree first and then compare the device list by position, so the order of the pads is checked
 * too. The report tests on fakes set slots, nodes and failures directly instead. The service's
 * loop is not started here: what the tests read comes from direct calls on the test's own thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/controller/controller.h"
#include "internal/controller/report.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/platform/process/process_fake.h"
#include "internal/testing/pad_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::controller {
namespace {

TEST(InventoryTest, IdFunctions) {
  EXPECT_EQ(
      instanceIDFromInterface(
          R"(\\?\hid#vid_054c&pid_0ce6&mi_03#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"),
      R"(HID\VID_054C&PID_0CE6&MI_03\7&1A2B&0&0000)");
  // Just the last braced part is cut: {y} goes, while {x} stays as a piece of the id.
  EXPECT_EQ(instanceIDFromInterface("hid#a#{x}#{y}"), R"(HID\A\{X})");

  // A part that cannot be read gives 0 for vid and pid and -1 for ig. Each is judged by itself, so
  // the bad VID_04G5 leaves PID_0001 readable.
  struct Case {
    std::string id;
    uint16_t vid, pid;
    int ig;
  };
  // The two IG digits are decimal: ig_12 gives 12, not 18. In the Bluetooth form the last four of
  // the eight hex digits count, so VID&0002054C gives 0x054C.
  std::vector<Case> cases = {
      {R"(HID\VID_045E&PID_028E&IG_00\3&1)", 0x045E, 0x028E, 0},
      {R"(hid\vid_045e&pid_02ff&ig_12\x)", 0x045E, 0x02FF, 12},
      {R"(HID\VID_045E&PID_02F&IG_1)", 0x045E, 0, -1},      // too short, not hex
      {R"(HID\VID_04G5&PID_0001&IG_A1\x)", 0, 0x0001, -1},  // not hex, not a digit
      {R"(HID\NOTHING)", 0, 0, -1},
      {R"(HID\VID_+45E&PID_-2FF&IG_01)", 0, 0, 1},  // a sign is not a digit
      {R"(HID\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\0005:054C:0CE6.0002)",
       0x054C, 0x0CE6, -1},
  };
  for (const auto& c : cases) {
    auto ids = vidPidFromID(c.id);
    EXPECT_EQ(ids.vid, c.vid) << c.id;
    EXPECT_EQ(ids.pid, c.pid) << c.id;
    EXPECT_EQ(igIndex(c.id), c.ig) << c.id;
  }
}

TEST(InventoryTest, DescribePadAndLEDRows) {
  struct Case {
    uint16_t vid, pid;
    std::string name;
    bool virt;
  };
  // 045e:028e has "virtual" in its name but not in its flag, because real pads carry the same ids.
  // An unlisted product gets a general name with its ids in lower-case hex.
  std::vector<Case> cases = {
      {0, 0, "Xbox-совместимый (модель не определена)", false},
      {0x28DE, 0x11FF, "Steam Input (виртуальный)", true},
      {0x045E, 0x028E, "Xbox 360 или виртуальный (uinput: Sunshine, Steam Input…)", false},
      {0x045E, 0x02EA, "Xbox One", false},
      {0x045E, 0x0B22, "Xbox Elite", false},
      {0x045E, 0x0719, "Xbox 360 Wireless Receiver", false},
      {0x045E, 0x0B13, "Xbox Series X|S", false},
      {0x045E, 0x02FF, "Xbox (045e:02ff)", false},
      {0x2DC8, 0x3106, "XInput-устройство 2dc8:3106", false},
  };
  for (const auto& c : cases) {
    auto d = describePad(c.vid, c.pid);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.virtual_, c.virt) << c.name;
  }
  // LED values 2 to 5 and 6 to 9 both map to slots 0 to 3: 5 gives 5 - 2 = 3 and 7 gives 7 - 6 =
  // 1. Values outside name no slot.
  std::vector<std::pair<int, int>> leds = {{0, -1}, {1, -1}, {2, 0}, {5, 3},
                                           {6, 0},  {7, 1},  {9, 3}, {10, -1}};
  for (auto [led, slot] : leds) EXPECT_EQ(slotFromLED(led), slot) << led;
}

// The real facility over a fixture tree.
struct FixtureMachine {
  // Declared before tree, whose initialiser needs it; being destroyed in reverse order, the folder
  // also outlives the tree object.
  testing::TempDir dir;
  testing::PadTree tree{dir.Sub("m")};
  FakeClock clock;
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  // The service is given the address of this machine's clock, so the machine has to outlive it. It
  // gets no event callback.
  std::unique_ptr<Service> service() {
    auto sys = pads::LinuxSystem(tree.sys(), tree.dev(), clock);
    Platform p{{sys.xinput}, sys.hid, sys.tree, procs, &clock};
    return std::make_unique<Service>(nullptr, std::move(p));
  }
};

// Pads read over HID come before the XInput ones: the Steam Controller is created after the Xbox
// 360 pad, yet it is expected at [2] and the 360 pad at [3].
TEST(InventoryTest, FixtureDevices) {
  FixtureMachine m;
  auto& t = m.tree;
  // A DualShock 4 on USB (audio interfaces beside its HID one).
  t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
  t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x05C4},
        "Sony Interactive Entertainment Wireless Controller");
  // A DualSense over Bluetooth.
  t.Hid(t.BluetoothConnection(), 5, {0x054C, 0x0CE6}, "DualSense Wireless Controller");
  // An Xbox 360 pad with LED "xpad5".
  std::string x360 = t.UsbDevice("1-3", {0x045E, 0x028E}, "Controller", 1);
  std::string x360if = t.UsbInterface("1-3", 0, 0xff);
  t.EvdevPad(x360if, {0x045E, 0x028E}, "Microsoft X-Box 360 pad");
  // The slot does not come from the 5 in the name: slotFromLED(5) would be 3, while slot 1 is
  // expected below.
  t.Led("xpad5", x360if);
  // A Steam Controller with two collections on one interface: one entry.
  t.UsbDevice("1-4", {0x28DE, 0x1102}, "Steam Controller", 3);
  // Both nodes hang below interface 2 and so share the instance id that ends in 1-4:1.2.
  std::string steamIf = t.UsbInterface("1-4", 2);
  t.Hid(steamIf, 3, {0x28DE, 0x1102});
  t.Hid(steamIf, 3, {0x28DE, 0x1102});
  // A Steam Controller keyboard interface: never a pad.
  t.Hid(t.UsbInterface("1-4", 0), 3, {0x28DE, 0x1102});
  // The streaming host's virtual pad and a Steam Input one.
  t.Uinput();
  // It has the same ids as the real pad on 1-3, so the ids alone cannot decide that it is virtual.
  t.EvdevPad("", {0x045E, 0x028E}, "Microsoft X-Box 360 pad 0");
  t.EvdevPad("", {0x28DE, 0x11FF}, "Steam Virtual Gamepad");
  // A mouse: no pad.
  t.EvdevPad(x360if, {0x046D, 0xC077}, "mouse", false);

  auto svc = m.service();
  auto devices = svc->Devices();
  ASSERT_TRUE(devices);
  // DualShock 4, DualSense, Steam Controller, Xbox 360 pad and the two uinput pads. An assertion,
  // because the checks below index up to [5].
  ASSERT_EQ(devices->size(), 6u);

  const auto& ds4 = (*devices)[0];
  // MI_03 is the interface number and 1-2:1.3 the interface's sysfs name. The Xbox 360 pad below
  // is listed by its whole device instead, without an MI part.
  EXPECT_EQ(ds4.instanceId, R"(USB\VID_054C&PID_05C4&MI_03\1-2:1.3)");
  EXPECT_EQ(ds4.kind, "playstation");
  EXPECT_EQ(ds4.bus, "usb");
  EXPECT_TRUE(ds4.rebuild);
  EXPECT_EQ(ds4.slot, -1);
  EXPECT_FALSE(ds4.xinput);
  // The USB product name wins over the longer name of the HID node.
  EXPECT_EQ(ds4.name, "Wireless Controller");

  const auto& ds5 = (*devices)[1];
  EXPECT_EQ(ds5.kind, "playstation");
  EXPECT_EQ(ds5.pid, 0x0CE6);
  EXPECT_EQ(ds5.bus, "bluetooth");
  EXPECT_FALSE(ds5.rebuild);

  const auto& steam = (*devices)[2];
  EXPECT_EQ(steam.kind, "steam");
  EXPECT_EQ(steam.instanceId, R"(USB\VID_28DE&PID_1102&MI_02\1-4:1.2)");

  const auto& pad360 = (*devices)[3];
  EXPECT_EQ(pad360.kind, "xinput");
  EXPECT_EQ(pad360.instanceId, R"(USB\VID_045E&PID_028E\1-3)");
  EXPECT_EQ(pad360.slot, 1);
  EXPECT_EQ(pad360.slotHow, "led");
  EXPECT_EQ(pad360.ig, 0);
  EXPECT_TRUE(pad360.rebuild);

  const auto& vigem = (*devices)[4];
  EXPECT_EQ(vigem.bus, "virtual");
  EXPECT_EQ(vigem.virtualBy, "uinput (Sunshine и др.)");
  EXPECT_FALSE(vigem.rebuild);

  const auto& steamInput = (*devices)[5];
  EXPECT_EQ(steamInput.bus, "virtual");
  EXPECT_EQ(steamInput.virtualBy, "Steam Input");

  // One, not two: the Steam Input pad is on the virtual bus as well but is left out of this count.
  EXPECT_EQ(svc->ViGEmPads(), 1);
  EXPECT_TRUE(svc->DevicePresent(ds4.instanceId));
  // The model matches but the port does not; presence is asked for the exact id.
  EXPECT_FALSE(svc->DevicePresent(R"(USB\VID_054C&PID_05C4\9-9)"));

  // While a game runs no LED is asked: the slot stays unknown.
  svc->SetPaused(true);
  // The list itself still comes during a pause; what is lost is the slot, and the report's slots
  // fail with the pause message.
  auto paused = svc->Devices();
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)[3].slot, -1);
  auto report = GetGamepadReport(svc.get());
  EXPECT_EQ(report.error, "во время игры геймпады не опрашиваются");
  EXPECT_FALSE(report.slots);
}

// The streaming host makes its DualSense through uhid: it is a virtual pad
// like the uinput ones, below the virtual bus and never rebuilt.
TEST(InventoryTest, FixtureUhidPadIsVirtual) {
  FixtureMachine m;
  auto& t = m.tree;
  t.Hid(t.Uhid(), 3, {0x054C, 0x0CE6}, "Sunshine DualSense (virtual) pad");
  auto svc = m.service();
  auto devices = svc->Devices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  const auto& pad = (*devices)[0];
  EXPECT_EQ(pad.kind, "playstation");
  EXPECT_EQ(pad.bus, "virtual");
  EXPECT_EQ(pad.virtualBy, "uinput (Sunshine и др.)");
  EXPECT_FALSE(pad.rebuild);
  EXPECT_EQ(svc->ViGEmPads(), 1);
}

// One connected slot and one pad without an LED can be matched. With two of each, inferSlots
// leaves both pads at -1 rather than guess.
TEST(InventoryTest, FixtureOnlyPadInference) {
  for (int pads : {1, 2}) {
    FixtureMachine m;
    std::vector<int> writers;
    for (int i = 0; i < pads; ++i) {
      std::string port = "1-" + std::to_string(i + 3);
      m.tree.UsbDevice(port, {0x045E, 0x02EA}, "Xbox One", 1);
      std::string node =
          m.tree.EvdevPad(m.tree.UsbInterface(port, 0, 0xff), {0x045E, 0x02EA}, "Xbox One pad");
      writers.push_back(::open(node.c_str(), O_RDWR | O_NONBLOCK));  // the pad is present
    }
    auto svc = m.service();
    auto r = GetGamepadReport(svc.get());
    ASSERT_TRUE(r.slots) << r.error;
    ASSERT_TRUE(r.devices);
    ASSERT_EQ(static_cast<int>(r.devices->size()), pads);
    EXPECT_EQ((*r.slots)[0].name, "Xbox One");
    if (pads == 1) {
      EXPECT_EQ((*r.devices)[0].slot, 0);
      EXPECT_EQ((*r.devices)[0].slotHow, "only-pad");
    } else {
      for (const auto& d : *r.devices) EXPECT_EQ(d.slot, -1);
    }
    // Closed after the checks, so that the pads stay present while the report is made.
    for (int w : writers) ::close(w);
  }
}

// No pads is a success with an empty list. The count of -1 says that uinput itself is absent,
// which is different from 0 pads on it.
TEST(InventoryTest, NoPadsNoUinput) {
  FixtureMachine m;
  auto svc = m.service();
  auto devices = svc->Devices();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  EXPECT_EQ(svc->ViGEmPads(), -1);
  auto slots = svc->Slots();
  ASSERT_TRUE(slots);
  for (const auto& s : *slots) EXPECT_FALSE(s.connected);
}

// The connected pad is in slot 2, so a slot left at a default of 0 could not pass for an inferred
// one.
TEST(ReportTest, SlotInference) {
  struct Case {
    std::string name;
    int xboxDevices;
    bool led;
    int wantSlot;
    std::string wantHow;
  };
  std::vector<Case> cases = {
      {"one pad without LED", 1, false, 2, "only-pad"},
      {"two pads", 2, false, -1, ""},
      {"LED wins", 1, true, 0, "led"},
  };
  for (const auto& c : cases) {
    auto x = std::make_shared<pads::FakeXInput>();
    x->Set(2, {}, {0x045E, 0x02EA});
    auto hid = std::make_shared<pads::FakeHid>();
    auto tree = std::make_shared<pads::FakeTree>();
    std::vector<pads::DeviceNode> nodes;
    for (int i = 0; i < c.xboxDevices; ++i) {
      std::string usb = "USB\\VID_045E&PID_02EA\\1-" + std::to_string(i + 1);
      std::string in = "HID\\VID_045E&PID_02EA&IG_00\\INPUT" + std::to_string(i);
      nodes.push_back({usb, "", {}, "Xbox One", "Xbox One"});
      nodes.push_back({in, usb, {}, "pad", ""});
      hid->Add(pads::InterfacePath(in, pads::kHidClassGuid), {});
      // LED value 2 means slot 0, which contradicts the connected slot 2. The LED's answer must
      // stay, as inferSlots fills in unknown slots only.
      if (c.led) tree->AddXusb(pads::InterfacePath(usb, pads::kXusbClassGuid), 2);
    }
    tree->SetNodes(nodes);
    Service svc(nullptr, {{x}, hid, tree, nullptr, &SystemClock()});
    auto r = GetGamepadReport(&svc);
    ASSERT_TRUE(r.devices) << c.name;
    EXPECT_EQ((*r.devices)[0].slot, c.wantSlot) << c.name;
    EXPECT_EQ((*r.devices)[0].slotHow, c.wantHow) << c.name;
    ASSERT_TRUE(r.slots) << c.name;
    EXPECT_EQ((*r.slots)[2].name, "Xbox One") << c.name;
  }
}

// Parts that are absent become JSON null, with their keys kept.
TEST(ReportTest, WithoutServiceAndSources) {
  auto r = GetGamepadReport(nullptr);
  nlohmann::json j = r;
  EXPECT_EQ(j["error"], "контроллер не запущен");
  EXPECT_TRUE(j["slots"].is_null());
  EXPECT_TRUE(j["devices"].is_null());

  platform::FakeProcesses procs;
  // The first two processes share one label and give one entry; "steam" matches without its .exe,
  // and "bash" is not in the table.
  procs.SetProcs({{1, 0, "rewasd", "", 0},
                  {2, 0, "reWASDEngine.exe", "", 0},
                  {3, 0, "steam", "", 0},
                  {4, 0, "bash", "", 0}});
  EXPECT_EQ(*remapperSources(procs), (std::vector<std::string>{"reWASD", "Steam (Steam Input)"}));
  procs.SetSnapshotFails(true);
  EXPECT_FALSE(remapperSources(procs));
}

// The error comes from the slots alone: a failing device list shows just as an empty field, and
// the failing tree as a pad count of -1.
TEST(ReportTest, FailingListsLeaveTheirFieldsEmpty) {
  auto hid = std::make_shared<pads::FakeHid>();
  hid->FailList(true);
  auto tree = std::make_shared<pads::FakeTree>();
  tree->SetNodesFail(true);
  Service svc(nullptr, {{}, hid, tree, nullptr, &SystemClock()});
  auto r = GetGamepadReport(&svc);
  EXPECT_FALSE(r.devices);
  EXPECT_FALSE(r.slots);
  EXPECT_EQ(r.error, xinputErr.message());
  EXPECT_EQ(r.vigemPads, -1);
  EXPECT_FALSE(r.hid);  // before Run
}

}  // namespace
}  // namespace velmorant::controller

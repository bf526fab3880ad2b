/*
 * Checks the service loop, the slot probe and the pad repairs in fake time. Loop runs Service::Run
 * on its own thread over in-memory fakes and collects its events, while the test thread moves the
 * clock and waits for the loop to settle before it checks. Some tests replace the fakes with a
 * temporary device tree, partly with a model of the kernel's answers to sysfs writes. A repair
 * sleeps on the fake clock too, so withWaits runs it on a second thread and advances the clock for
 * it; called directly, a repair that waits would hang.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "internal/controller/controller.h"
#include "internal/controller/report.h"
#include "internal/logging/log.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/testing/pad_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::controller {
namespace {

using std::chrono::milliseconds;

using testing::kDS5;

// A 64-byte report with id 0x01 and bytes 1 to 4 at the middle value 128. The tests use 0x08 for
// b0 when nothing is pressed; 0x28 adds the bit 0x20 for Cross.
std::vector<uint8_t> ds5(uint8_t b0) {
  std::vector<uint8_t> r(64, 0);
  r[0] = 0x01;
  for (int i = 1; i <= 4; ++i) r[i] = 128;
  r[8] = b0;
  return r;
}

// XInput changes the packet number whenever the state changes, so a test that alters the buttons
// passes a new number with them.
pads::XInputState xstate(uint16_t buttons, uint32_t packet = 1) {
  pads::XInputState s;
  s.PacketNumber = packet;
  s.Gamepad.Buttons = buttons;
  return s;
}

// A service on fakes whose loop runs on its own thread; each Tick is one
// 20 ms step of the fake clock.
struct Loop {
  FakeClock clock;
  std::shared_ptr<pads::FakeXInput> x = std::make_shared<pads::FakeXInput>("fake");
  std::shared_ptr<pads::FakeHid> hid = std::make_shared<pads::FakeHid>();
  std::shared_ptr<pads::FakeTree> tree = std::make_shared<pads::FakeTree>();
  // Guards events, which the loop's thread appends to and the test thread takes.
  std::mutex mu;
  std::vector<std::string> events;
  std::unique_ptr<Service> svc;
  // Declared last, after all that the loop uses. The destructor joins it before the service and
  // the fakes are destroyed.
  std::jthread thread;

  explicit Loop(bool withXInput = true) {
    Platform p;
    if (withXInput) p.backends = {x};
    p.hid = hid;
    p.tree = tree;
    p.clock = &clock;
    svc = std::make_unique<Service>(
        [this](std::string_view name, const nlohmann::json& payload) {
          std::lock_guard lock(mu);
          events.push_back(std::string(name) + " " + payload.dump());
        },
        std::move(p));
  }
  void Start() {
    thread = std::jthread([this](std::stop_token st) { svc->Run(Context::FromStopToken(st)); });
    // Returns once the loop sleeps on the clock; if time moved earlier, the first Tick might find
    // nobody to wake.
    clock.WaitForSleepers(1);
  }
  ~Loop() {
    thread.request_stop();
    // Not joinable when the test has joined the thread itself or has not called Start.
    if (thread.joinable()) thread.join();
  }
  void Tick() { clock.AdvanceRound(milliseconds(20)); }
  // Empties the list as it reads, so each check sees just the events since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
};

// Counts the lines that hold both texts. The empty default for part is found in any line, so it
// filters nothing.
int countLines(const logging::Capture& log, std::string_view msg, std::string_view part = "") {
  int n = 0;
  for (const auto& l : log.Lines())
    if (l.find(msg) != std::string::npos && l.find(part) != std::string::npos) ++n;
  return n;
}

// With two pads the lower slot drives first. When it goes, slot 1 takes over within the tick, and
// since connected and kind stay the same no event is sent; the change shows in the log alone.
TEST(ServiceTest, SecondSlotTakesOverInTheSameTick) {
  logging::Capture log;
  Loop l;
  l.x->Set(0, xstate(0));
  l.x->Set(1, xstate(0));
  l.Start();
  l.Tick();
  EXPECT_EQ(l.Take(),
            (std::vector<std::string>{R"(controller:state {"connected":true,"kind":"xbox"})"}));
  EXPECT_EQ(countLines(log, "controller detected", R"("slot":0)"), 1);
  EXPECT_TRUE(l.svc->IsConnected());
  EXPECT_EQ(l.svc->Kind(), "xbox");

  l.Tick();  // the remembered slot answers: one call
  // Counted after a tick that has settled on slot 0, so that the search over the slots is not
  // included.
  int before = l.x->Calls();
  l.Tick();
  EXPECT_EQ(l.x->Calls() - before, 1);

  l.x->Unplug(0);
  l.Tick();
  EXPECT_TRUE(l.Take().empty());
  EXPECT_EQ(countLines(log, "controller detected", R"("slot":1)"), 1);
  // The takeover tick saw slot 1 with nothing pressed, so A counts as newly pressed now.
  l.x->Set(1, xstate(kA, 2));
  l.Tick();
  EXPECT_EQ(l.Take(), (std::vector<std::string>{R"(controller:button {"button":"a"})"}));

  l.x->Unplug(1);
  l.Tick();
  l.Tick();
  EXPECT_EQ(l.Take(), (std::vector<std::string>{R"(controller:state {"connected":false})"}));
  EXPECT_FALSE(l.svc->IsConnected());
  EXPECT_EQ(l.svc->Kind(), "");
  EXPECT_EQ(countLines(log, "controller poller started", R"("xinputBackends":1)"), 1);
}

TEST(ServiceTest, PausedTicksCallNothingAndResumeRebaselines) {
  Loop l;
  l.x->Set(0, xstate(0));
  l.hid->Add(kDS5, {0x054C, 0x0CE6});
  l.Start();
  l.Tick();
  // Drops the connect event, so that the empty results checked below concern the pause alone.
  l.Take();
  ASSERT_EQ(l.hid->Opens(kDS5), 1);

  l.svc->SetPaused(true);
  l.Tick();  // closes the HID pads and the slot nodes
  // Taken after the tick that closes the pads: the five further ticks must add no call, even
  // though the pad's state changes meanwhile.
  int calls = l.x->Calls();
  l.x->Set(0, xstate(kA, 2));
  for (int i = 0; i < 5; ++i) l.Tick();
  EXPECT_EQ(l.x->Calls(), calls);
  // One release for six paused ticks: the slots are let go when the pause begins, not again on
  // each tick.
  EXPECT_EQ(l.x->Releases(), 1);
  EXPECT_EQ(l.hid->Opens(kDS5), 1);
  EXPECT_TRUE(l.Take().empty());
  EXPECT_TRUE(l.svc->IsConnected());  // kept from before the pause
  auto hidPads = l.svc->HIDPads();
  ASSERT_TRUE(hidPads);
  EXPECT_TRUE(hidPads->empty());

  l.svc->SetPaused(false);
  l.Tick();  // A is held at the resume: no press
  EXPECT_TRUE(l.Take().empty());
  EXPECT_EQ(l.hid->Opens(kDS5), 2);  // rescanned at once
  // A is still held and B joins it. Compared with the state taken at the resume, B alone is new.
  l.x->Set(0, xstate(kA | kB, 3));
  l.Tick();
  EXPECT_EQ(l.Take(), (std::vector<std::string>{R"(controller:button {"button":"b"})"}));
}

// Both pads are attached and the Xbox one sets the kind. When it leaves, the DualSense takes over
// with a single event that changes the kind, without a disconnect in between.
TEST(ServiceTest, XboxUnpluggedBesideDualSense) {
  Loop l;
  std::vector<std::string> connects;  // what the typed hook saw, under l.mu
  l.svc->OnConnected([&](const std::string& kind) {
    std::lock_guard lock(l.mu);
    connects.push_back(kind);
  });
  l.x->Set(0, xstate(0));
  l.hid->Add(kDS5, {0x054C, 0x0CE6});
  l.Start();
  l.Tick();
  l.hid->Push(kDS5, ds5(0x08));
  // Waits until the reader thread has taken the report; without this the next tick could run
  // before the report arrived.
  l.hid->WaitDrained(kDS5);
  l.Tick();
  EXPECT_EQ(l.Take(),
            (std::vector<std::string>{R"(controller:state {"connected":true,"kind":"xbox"})"}));
  EXPECT_EQ(*l.svc->HIDPads(), (std::vector<std::string>{"DualSense"}));

  l.x->Unplug(0);
  l.Tick();
  EXPECT_EQ(
      l.Take(),
      (std::vector<std::string>{R"(controller:state {"connected":true,"kind":"playstation"})"}));
  EXPECT_EQ(l.svc->Kind(), "playstation");
  // Cross is sent as "a", the same name as the Xbox A button.
  l.hid->Push(kDS5, ds5(0x28));  // Cross
  l.hid->WaitDrained(kDS5);
  l.Tick();
  EXPECT_EQ(l.Take(), (std::vector<std::string>{R"(controller:button {"button":"a"})"}));

  l.hid->Unplug(kDS5);
  // Its reader ends on its own thread; the loop sees the pad go within a tick after.
  while (!l.svc->HIDPads()->empty() || l.svc->IsConnected()) l.Tick();
  EXPECT_EQ(l.Take(), (std::vector<std::string>{R"(controller:state {"connected":false})"}));
  // The loop is still running and its hook writes to connects, so even this final read needs the
  // lock.
  std::lock_guard lock(l.mu);
  EXPECT_EQ(connects, (std::vector<std::string>{"xbox", "playstation"}))
      << "a connect and a change of kind; no button or leaving pad";
}

TEST(ServiceTest, WithoutXInputHidPadsStillDrive) {
  logging::Capture log;
  Loop l(false);
  l.hid->Add(kDS5, {0x054C, 0x0CE6});
  l.Start();
  l.Tick();
  l.hid->Push(kDS5, ds5(0x08));
  l.hid->WaitDrained(kDS5);
  l.Tick();
  EXPECT_EQ(l.svc->Kind(), "playstation");
  EXPECT_EQ(countLines(log, "xinput not available — HID pads only"), 1);
  EXPECT_EQ(l.svc->Slots().error().message(), xinputErr.message());
  // Called on the thread that moves the clock, so it has to fail without sleeping; otherwise
  // nobody would wake it.
  EXPECT_FALSE(l.svc->SlotActivity(milliseconds(100)));
}

TEST(ServiceTest, RunReturnStopsEveryReader) {
  Loop l;
  l.hid->Add(kDS5, {0x054C, 0x0CE6});
  l.Start();
  l.Tick();
  EXPECT_EQ(l.hid->OpenReaders(), 1);
  // Joined here and not left to ~Loop, so that the readers are counted after Run has returned.
  l.thread.request_stop();
  l.thread.join();
  EXPECT_EQ(l.hid->OpenReaders(), 0);
}

// The probe on its own thread, stepped 40 ms at a time.
Result<std::array<bool, 4>> probe(Service& svc, FakeClock& clock,
                                  const std::function<void(int)>& atRound) {
  // Written by the probe's thread and read after the join, so it needs no lock.
  std::optional<Result<std::array<bool, 4>>> out;
  std::thread t([&] { out = svc.SlotActivity(std::chrono::seconds(3)); });
  // 75 rounds of 40 ms make 3000 ms, the whole length of the probe. Waiting for the sleeper first
  // puts the change made by atRound between two looks of the probe.
  for (int round = 0; round < 75; ++round) {
    clock.WaitForSleepers(1);
    atRound(round);
    clock.Advance(milliseconds(40));
    // A paused probe gives up early and does not sleep again, so another round would wait for a
    // sleeper that does not come.
    if (svc.Paused()) break;
  }
  t.join();
  return *out;
}

TEST(ServiceTest, ProbeMarksOnlyTheTouchedSlot) {
  FakeClock clock;
  auto x = std::make_shared<pads::FakeXInput>();
  // The packet numbers differ between the slots and are not zero: a slot counts as touched when it
  // changes during the probe, not because of the value it starts with.
  x->Set(0, xstate(0, 10));
  x->Set(2, xstate(0, 7));  // a pad nobody touches
  Service svc(nullptr, {{x}, nullptr, nullptr, nullptr, &clock});
  auto r = probe(svc, clock, [&](int round) {
    // Round 30 is 30 * 40 ms = 1.2 s into the probe, well after its first reading.
    if (round == 30) x->Set(0, xstate(kA, 11));
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::array<bool, 4>{true, false, false, false}));

  // Slot 0 still holds A with packet 11 from the first probe. A button that is held without a
  // change is not activity.
  auto untouched = probe(svc, clock, [](int) {});
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, (std::array<bool, 4>{}));

  auto paused = probe(svc, clock, [&](int round) {
    if (round == 10) svc.SetPaused(true);
  });
  ASSERT_FALSE(paused);
  EXPECT_TRUE(Is(paused.error(), errPaused));
  // The service is still paused from the probe above, so this direct call is refused at once and
  // needs no clock steps.
  EXPECT_TRUE(Is(svc.SlotActivity(milliseconds(40)).error(), errPaused));
  EXPECT_EQ(ProbeSlotActivity(nullptr).error().message(), "контроллер не запущен");
}

// Hooks that record what the repair did.
struct Repairs {
  FakeClock clock;
  std::vector<std::string> lines;
  std::vector<std::string> applied;  // rebuildDevice of each run, "" for a restart
  bool installed = true;
  bool busy = false;
  // When set, apply fails with this text, as when the user declines the elevation.
  std::string applyErr;
  // Stands for what the helper run does to the machine: the tests change the fake tree or HID
  // devices here.
  std::function<void()> onApply;
  // The hooks capture this object and point to its clock, so it has to outlive them.
  RepairHooks hooks() {
    RepairHooks h;
    h.emit = [this](const std::string& l) { lines.push_back(l); };
    h.guard = [this](const std::function<Status()>& f) -> Status {
      // The step is not called at all, so a busy guard leaves applied empty.
      if (busy) return Fail(Error("операция с Sunshine уже выполняется"));
      return f();
    };
    h.hostInstalled = [this] { return installed; };
    h.apply = [this](const PadApplyRequest& r,
                     const std::function<void(const std::string&)>&) -> Status {
      // Recorded before the possible failure, so that a declined run still counts as one.
      applied.push_back(r.rebuildDevice);
      if (onApply) onApply();
      if (!applyErr.empty()) return Fail(Error(applyErr));
      return Ok();
    };
    h.clock = &clock;
    return h;
  }
};

// A virtual bus with the given number of pads below it; naming n[0] as parent is what places them
// there. busWith(0) is a bus without pads, which gives a count of 0, whereas a tree without the
// bus node gives -1.
std::vector<pads::DeviceNode> busWith(int pads) {
  std::vector<pads::DeviceNode> n = {
      {"ROOT\\VIGEMBUS\\0000", "", {"Root\\ViGEmBus"}, "Virtual Gamepad Emulation Bus", ""}};
  for (int i = 0; i < pads; ++i)
    n.push_back(
        {"HID\\VID_045E&PID_028E&IG_00\\INPUT" + std::to_string(i), n[0].id, {"x"}, "", ""});
  return n;
}

// Runs `op` on a thread, letting the fake clock pass each of its 1 s waits.
template <class F>
auto withWaits(FakeClock& clock, F op) {
  std::optional<decltype(op())> out;
  // Atomic because the loop below polls it while the other thread sets it. The result itself is
  // read after the join.
  std::atomic<bool> done{false};
  std::thread t([&] {
    out = op();
    done = true;
  });
  while (!done) {
    // The clock moves just while op sleeps on it, by one second at a time, so the fake time that
    // has passed tells how long op waited.
    if (clock.Sleepers() > 0) clock.Advance(std::chrono::seconds(1));
    std::this_thread::yield();
  }
  t.join();
  return std::move(*out);
}

TEST(RepairTest, RemoveSunshinePads) {
  struct Case {
    std::string name;
    int before;        // pads on the bus, -1 no bus
    int afterRestart;  // -1: the bus vanishes
    bool installed, busy;
    std::string applyErr;
    std::string wantErr;
    nlohmann::json want;
    // Helper runs expected: 0 when the repair stops before the helper, 1 when the helper ran, even
    // if it then failed.
    int applies;
  };
  const std::string remains =
      "остались виртуальные пады uinput — их держит другая программа (Steam Input и т.п.) или "
      "активный "
      "стрим Moonlight";
  // A count of -1 means different things by its place: before the restart it ends the repair with
  // an error, after it the repair succeeds with -1 and no note.
  std::vector<Case> cases = {
      {"bus empties", 3, 0, true, false, "", "", {{"before", 3}, {"after", 0}}, 1},
      {"bus keeps two",
       3,
       2,
       true,
       false,
       "",
       "",
       {{"before", 3}, {"after", 2}, {"note", remains}},
       1},
      {"bus vanishes", 2, -1, true, false, "", "", {{"before", 2}, {"after", -1}}, 1},
      {"no bus", -1, 0, true, false, "", "uinput недоступен — виртуальных падов Sunshine нет",
       nullptr, 0},
      {"busy", 1, 0, true, true, "", "операция с Sunshine уже выполняется", nullptr, 0},
      {"not installed", 1, 0, false, false, "", "Sunshine не установлен", nullptr, 0},
      {"declined", 1, 0, true, false, "elevation declined", "elevation declined", nullptr, 1},
  };
  for (const auto& c : cases) {
    Repairs rp;
    rp.installed = c.installed;
    rp.busy = c.busy;
    rp.applyErr = c.applyErr;
    auto tree = std::make_shared<pads::FakeTree>();
    // A tree that cannot be listed makes the count -1, the state of a machine without the bus.
    if (c.before < 0)
      tree->SetNodesFail(true);
    else
      tree->SetNodes(busWith(c.before));
    rp.onApply = [&] {
      // An empty list has no bus node either, so the count becomes -1 and not 0.
      if (c.afterRestart < 0)
        tree->SetNodes({});
      else
        tree->SetNodes(busWith(c.afterRestart));
    };
    Service svc(nullptr, {{}, nullptr, tree, nullptr, &rp.clock});
    auto hooks = rp.hooks();
    auto start = rp.clock.Steady();
    auto r = withWaits(rp.clock, [&] { return RemoveSunshinePads(&svc, hooks); });
    EXPECT_EQ(static_cast<int>(rp.applied.size()), c.applies) << c.name;
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.wantErr) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(nlohmann::json(*r), c.want) << c.name;
    EXPECT_EQ(rp.applied[0], "") << c.name;  // a plain restart
    EXPECT_EQ(rp.lines.front(),
              "Виртуальных падов uinput: " + std::to_string(c.before) + ". Перезапускаю Sunshine…")
        << c.name;
    EXPECT_EQ(rp.lines.back(), "Осталось виртуальных падов: " + std::to_string(r->after)) << c.name;
    // Zero pads are seen at the first look, before any wait. Two pads or a vanished bus use up all
    // ten looks with a second after each, 10 s in all.
    auto waited = rp.clock.Steady() - start;
    EXPECT_EQ(waited, r->after == 0 ? std::chrono::seconds(0) : std::chrono::seconds(10)) << c.name;
  }
}

TEST(RepairTest, RebuildPad) {
  const std::string usb = R"(USB\VID_054C&PID_05C4\1-2)";
  const std::string usbHid = R"(HID\VID_054C&PID_05C4\0003:054C:05C4.0001)";
  const std::string bt = R"(BTHENUM\HCI0:256)";
  const std::string btHid =
      R"(HID\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\0005:054C:0CE6.0002)";
  const std::string virt = R"(HID\VID_045E&PID_028E&IG_00\INPUT3)";
  // Each pad is a HID node whose parent tells how it is connected: a USB device, a Bluetooth
  // connection or the virtual bus. busWith(0) comes first because the virtual pad needs n[0] as
  // its parent.
  auto nodes = [&] {
    auto n = busWith(0);
    n.push_back({usb, "", {}, "Wireless Controller", "Wireless Controller"});
    n.push_back({usbHid, usb, {}, "HID", ""});
    n.push_back({bt, "", {}, "Bluetooth", ""});
    n.push_back({btHid, bt, {}, "HID", "DualSense"});
    n.push_back({virt, n[0].id, {}, "pad", ""});
    return n;
  };
  struct Case {
    std::string name;
    std::string id;
    bool comesBack;  // false: the pad's nodes go
    std::string wantErr;
    nlohmann::json want;
    std::string lastLine;
  };
  const std::string refused =
      "этот пад нельзя пересобрать (виртуальный, Bluetooth или уже отключён) — обнови список";
  const std::string gone = "пад не появился снова — переподключи его кабель или донгл";
  // The refusals share one text. The absent pad differs from the real one by its port alone, and
  // the last id by its case alone, as the comparison is exact.
  std::vector<Case> cases = {
      {"comes back", usb, true, "", {{"before", 1}, {"after", 1}}, "Пад снова в системе ✅"},
      {"stays away",
       usb,
       false,
       "",
       {{"before", 1}, {"after", 0}, {"note", gone}},
       "ВНИМАНИЕ: " + gone},
      {"entry stays, node does not open",
       usb,
       true,
       "",
       {{"before", 1}, {"after", 0}, {"note", gone}},
       "ВНИМАНИЕ: " + gone},
      {"Bluetooth", btHid, true, refused, nullptr, ""},
      {"virtual", virt, true, refused, nullptr, ""},
      {"absent", R"(USB\VID_054C&PID_05C4\1-9)", true, refused, nullptr, ""},
      {"case differs", R"(usb\vid_054c&pid_05c4\1-2)", true, refused, nullptr, ""},
  };
  for (const auto& c : cases) {
    Repairs rp;
    auto hid = std::make_shared<pads::FakeHid>();
    // The pad is opened through its HID child but listed and rebuilt by the id of its USB parent.
    hid->Add(pads::InterfacePath(usbHid, pads::kHidClassGuid), {});
    hid->Add(pads::InterfacePath(btHid, pads::kHidClassGuid), {});
    hid->Add(pads::InterfacePath(virt, pads::kHidClassGuid), {});
    auto tree = std::make_shared<pads::FakeTree>();
    tree->SetNodes(nodes());
    rp.onApply = [&] {
      // Leaves just the empty bus, so the pad's id is no longer found.
      if (!c.comesBack) tree->SetNodes(busWith(0));
      // Here the pad's entry stays in the tree but its node cannot be opened. Such a pad must not
      // count as back, so DevicePresent has to look further than the entry.
      if (c.name == "entry stays, node does not open")
        hid->FailOpen(pads::InterfacePath(usbHid, pads::kHidClassGuid), "no driver");
    };
    Service svc(nullptr, {{}, hid, tree, nullptr, &rp.clock});
    auto hooks = rp.hooks();
    auto r = withWaits(rp.clock, [&] { return RebuildPad(&svc, hooks, c.id); });
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.wantErr) << c.name;
      // The refusal comes before the guard and the helper, so nothing was run.
      EXPECT_TRUE(rp.applied.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(nlohmann::json(*r), c.want) << c.name;
    EXPECT_EQ(rp.applied, (std::vector<std::string>{usb})) << c.name;
    EXPECT_EQ(rp.lines.front(),
              "Пересобираю «Wireless Controller» — пад пропадёт на несколько секунд…")
        << c.name;
    EXPECT_EQ(rp.lines.back(), c.lastLine) << c.name;
  }
  Repairs rp;
  // The service is checked first, before any hook is called.
  EXPECT_EQ(RebuildPad(nullptr, rp.hooks(), usb).error().message(), "контроллер не запущен");
}

// The whole rebuild over a fixture tree whose writes the kernel model
// answers: the repair's answer follows the pad's hidraw node, not the sysfs
// entry that stays through the rebuild.
TEST(RepairTest, RebuildPadOnTheKernelModel) {
  const std::string ds4 = R"(USB\VID_054C&PID_05C4&MI_03\1-2:1.3)";
  struct Case {
    std::string name;
    bool toggleOnly;  // the root step writes authorized 0/1 and no probe
    bool probeFails;
    std::string lastLine;
  };
  const std::string gone = "ВНИМАНИЕ: пад не появился снова — переподключи его кабель или донгл";
  // An interface that is authorised again stays without a driver until it is probed. Without the
  // probe, or when the driver refuses it, the hidraw node does not return and the repair must
  // report the pad as gone.
  std::vector<Case> cases = {
      {"rebuilt and probed", false, false, "Пад снова в системе ✅"},
      {"re-authorised without a probe", true, false, gone},
      {"driver refuses the probe", false, true, gone},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::PadTree t(dir.Sub("m"));
    t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
    std::string iface = t.UsbInterface("1-2", 3);
    t.Hid(iface, 3, {0x054C, 0x05C4});
    if (c.probeFails) t.FailProbe(iface);
    Repairs rp;
    auto sys = pads::LinuxSystem(t.sys(), t.dev(), rp.clock);
    Service svc(nullptr, {{sys.xinput}, sys.hid, sys.tree, nullptr, &rp.clock});
    auto hooks = rp.hooks();
    // Used as the sysfs writer: it takes each write and changes the tree as the kernel would.
    auto kernel = t.Kernel();
    // Replaces the recording apply, so that the root step runs in this process, on the same
    // service and tree that RebuildPad polls afterwards.
    hooks.apply = [&](const PadApplyRequest& r, const auto&) -> Status {
      if (!c.toggleOnly) return RebuildListedPad(svc, t.sys(), r.rebuildDevice, kernel);
      // The same two writes as a rebuild but without the probe; a failing first write ends the
      // step.
      if (auto s = kernel(iface + "/authorized", "0"); !s) return s;
      return kernel(iface + "/authorized", "1");
    };
    auto r = withWaits(rp.clock, [&] { return RebuildPad(&svc, hooks, ds4); });
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(rp.lines.back(), c.lastLine) << c.name;
    EXPECT_EQ(r->after, c.lastLine == gone ? 0 : 1) << c.name;
  }
}

// With no pad on the machine and the looks on their timer (as where the
// node folders cannot be watched) the loop wakes only for the device layer's
// next look for pads (every 2 s), not every 20 ms; a pad plugged in
// meanwhile is driving the interface after that look.
TEST(ServiceTest, WithoutAPadTheLoopSleepsUntilTheNextLookForOne) {
  testing::TempDir dir;
  testing::PadTree t(dir.Sub("m"));
  FakeClock clock;
  auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock, pads::NodeLook::kTimed);
  // Without a folder watch the loop depends on its timer, which is the case under test.
  ASSERT_EQ(sys.nodes, nullptr);
  std::mutex mu;
  std::vector<std::string> events;
  Service svc(
      [&](std::string_view name, const nlohmann::json& payload) {
        std::lock_guard lock(mu);
        events.push_back(std::string(name) + " " + payload.dump());
      },
      {{sys.xinput}, sys.hid, sys.tree, nullptr, &clock});
  std::jthread loop([&](std::stop_token st) { svc.Run(Context::FromStopToken(st)); });
  clock.WaitForSleepers(1);
  // 20 ms of fake time, then the loop asleep again (whether it woke or not).
  auto step = [&] {
    clock.Advance(milliseconds(20));
    clock.WaitForSleepers(1);
  };
  const uint64_t before = clock.SleepCalls();
  for (int i = 0; i < 200; ++i) step();  // 4 s
  // 200 steps of 20 ms are 4 s, which hold two looks at 2 s each; the limit of 3 leaves one to
  // spare. A loop that woke on each tick would come to about 200.
  EXPECT_LE(clock.SleepCalls() - before, 3u);

  const std::string node = t.EvdevPad("", {0x045E, 0x028E}, "Microsoft X-Box 360 pad");
  const int writer = ::open(node.c_str(), O_RDWR | O_NONBLOCK);  // the pad's driver
  ASSERT_GE(writer, 0);
  // 101 steps of 20 ms are 2.02 s, just over the 2 s between looks, so one look is sure to fall
  // within them.
  for (int i = 0; i < 101 && !svc.IsConnected(); ++i) step();
  EXPECT_TRUE(svc.IsConnected());
  {
    // Kept in its own block so that the lock is free before the clock moves again: an event sent
    // under it would block the loop, and step would wait for a loop that cannot sleep.
    std::lock_guard lock(mu);
    EXPECT_EQ(events,
              (std::vector<std::string>{R"(controller:state {"connected":true,"kind":"xbox"})"}));
  }
  // A pad is there: every tick reads it again.
  const uint64_t connected = clock.SleepCalls();
  for (int i = 0; i < 10; ++i) step();
  EXPECT_EQ(clock.SleepCalls() - connected, 10u);
  loop.request_stop();
  loop.join();
  ::close(writer);
}

// With the pads' node folders watched and no pad there, the loop does not
// wake at all while nothing comes (ten minutes of fake time), and a pad
// plugged in wakes it at once: the round the new node's event starts finds
// the pad, with the clock where it was.
TEST(ServiceTest, WithTheNodeFoldersWatchedAPadPluggedInWakesTheLoop) {
  struct Case {
    const char* name;
    std::function<std::string(testing::PadTree&)> plug;  // returns the node
    bool hid;  // read over HID: attached first, driving after its first report
  };
  const Case cases[] = {
      {"evdev pad",
       [](testing::PadTree& t) {
         return t.EvdevPad("", {0x045E, 0x028E}, "Microsoft X-Box 360 pad");
       },
       false},
      {"DualSense on hidraw",
       [](testing::PadTree& t) {
         t.UsbDevice("1-2", {0x054C, 0x0CE6}, "DualSense", 4);
         return t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x0CE6});
       },
       true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::PadTree t(dir.Sub("m"));
    // The pad's driver holds its node from the moment it appears: the round
    // the node wakes may read it at once.
    t.OpenDriversFirst();
    FakeClock clock;
    auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock);
    // The watch must be working before the loop starts; on a timer the loop would wake every 2 s,
    // and the count below could not stay the same.
    ASSERT_TRUE(sys.nodes && sys.nodes->Live()) << c.name;
    logging::Capture log;
    Service svc(nullptr, {{sys.xinput}, sys.hid, sys.tree, nullptr, &clock, sys.nodes});
    std::jthread loop([&](std::stop_token st) { svc.Run(Context::FromStopToken(st)); });
    clock.AdvanceRound(milliseconds(20));  // the first tick, which looks for pads
    const uint64_t before = clock.SleepCalls();
    // 300 steps of 2 s are 600 s. Each wake would end in a new sleep call, so an unchanged count
    // shows that the loop slept through.
    for (int i = 0; i < 300; ++i) {  // 10 min in steps of one timed look
      clock.Advance(std::chrono::seconds(2));
      clock.WaitForSleepers(1);
    }
    EXPECT_EQ(clock.SleepCalls(), before) << c.name;

    const auto at = clock.Steady();
    // Read before the pad is plugged in: taken afterwards, it might already include the woken
    // round, and the wait below would then ask for one more that need not come.
    const uint64_t asleep = clock.SleepCalls();
    const std::string node = c.plug(t);
    const int writer = t.Driver(node);
    ASSERT_GE(writer, 0) << c.name;
    clock.WaitForSleepCalls(asleep + 1);  // the woken round is over
    // The time has not moved, so it was the node's event that woke the loop and not a timer.
    EXPECT_EQ(clock.Steady(), at) << c.name;
    if (c.hid) {
      EXPECT_EQ(countLines(log, "hid pad attached"), 1) << c.name;
      const auto r = ds5(0x08);
      ASSERT_EQ(::write(writer, r.data(), r.size()), static_cast<ssize_t>(r.size()));
      // The reader takes the report on its own thread in real time, so the number of ticks needed
      // is not fixed. The bound ends the loop if the pad does not start to drive, and the check
      // after it then fails.
      for (int i = 0; i < 100000 && !svc.IsConnected(); ++i) {
        clock.Advance(milliseconds(20));
        clock.WaitForSleepers(1);
      }
    }
    EXPECT_TRUE(svc.IsConnected()) << c.name;
    loop.request_stop();
    loop.join();
  }
}

// Besides the pad the tree holds a disk, a keyboard and a hub, with real USB ids and ports.
// RebuildListedPad must refuse these before the first write.
TEST(RepairTest, RootStepRebuildsOnlyListedPads) {
  testing::TempDir dir;
  testing::PadTree t(dir.Sub("m"));
  t.UsbDevice("1-2", {0x054C, 0x05C4}, "Wireless Controller", 4);
  std::string pad = t.UsbInterface("1-2", 3);
  t.Hid(pad, 3, {0x054C, 0x05C4});
  std::string disk = t.UsbDevice("1-5", {0x0781, 0x5581}, "Ultra", 1, 0);
  // 0x08 is the USB class of mass storage, and 0x09 for the hub below is the hub class.
  t.UsbInterface("1-5", 0, 0x08);
  std::string keyboard = t.UsbDevice("1-6", {0x046D, 0xC31C}, "Keyboard", 1);
  t.Hid(t.UsbInterface("1-6", 0), 3, {0x046D, 0xC31C});
  t.UsbDevice("1-1", {0x05E3, 0x0610}, "Hub", 1, 0x09);
  FakeClock clock;
  auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock);
  Service svc(nullptr, {{sys.xinput}, sys.hid, sys.tree, nullptr, &clock});
  std::vector<std::string> writes;
  // Notes each write instead of doing it, and cuts off the temporary root so that the expected
  // paths do not depend on it.
  auto record = [&](const std::string& file, std::string_view v) -> Status {
    writes.push_back(file.substr(t.sys().size()) + "=" + std::string(v));
    return Ok();
  };
  struct Case {
    std::string id;
    std::string err;  // empty: rebuilt
  };
  // The second id is the pad's own USB device and is refused as well: the inventory lists this pad
  // by its interface 1-2:1.3, and the id has to match that entry.
  std::vector<Case> cases = {
      {R"(USB\VID_054C&PID_05C4&MI_03\1-2:1.3)", ""},
      {R"(USB\VID_054C&PID_05C4\1-2)",
       "USB\\VID_054C&PID_05C4\\1-2 is not a USB pad of this machine"},
      {R"(USB\VID_0781&PID_5581\1-5)",
       "USB\\VID_0781&PID_5581\\1-5 is not a USB pad of this machine"},
      {R"(USB\VID_046D&PID_C31C\1-6)",
       "USB\\VID_046D&PID_C31C\\1-6 is not a USB pad of this machine"},
      {R"(USB\VID_05E3&PID_0610\1-1)",
       "USB\\VID_05E3&PID_0610\\1-1 is not a USB pad of this machine"},
  };
  for (const auto& c : cases) {
    writes.clear();
    Status s = RebuildListedPad(svc, t.sys(), c.id, record);
    if (c.err.empty()) {
      ASSERT_TRUE(s) << c.id << ": " << s.error().message();
      // The order is compared too: the interface is withdrawn, authorised again and then probed,
      // as a probe before the authorisation could not bind the driver.
      EXPECT_EQ(writes, (std::vector<std::string>{
                            "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/authorized=0",
                            "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/authorized=1",
                            "/bus/usb/drivers_probe=1-2:1.3"}));
    } else {
      ASSERT_FALSE(s) << c.id;
      EXPECT_EQ(s.error().message(), c.err);
      EXPECT_TRUE(writes.empty()) << c.id;
    }
  }
}

}  // namespace
}  // namespace velmorant::controller

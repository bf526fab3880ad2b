// The pad service in the application object: built at start-up, its events
// reach the page, the window operations pause it, the report and the
// repairs answer through it, and the shut-down stops its readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/controller/controller.h"
#include "internal/controller/report.h"
#include "internal/platform/pads/pads_fake.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The same vendor and product numbers appear in this path (vid_054c, pid_0ce6) and in the pair the
// loop test passes to the fake HID list; the report is expected to list this device as
// "DualSense".
const std::string kDS5 =
    R"(\\?\hid#vid_054c&pid_0ce6&mi_03#0003:054c:0ce6.0001#{4d1e55b2-f16f-11cf-88cb-001111000030})";

// State shared by the test body and the lambdas handed to the application. The clock is declared
// first, so it is destroyed after the service that keeps a pointer to it.
struct Pads {
  FakeClock clock;
  std::shared_ptr<pads::FakeXInput> x = std::make_shared<pads::FakeXInput>();
  std::shared_ptr<pads::FakeHid> hid = std::make_shared<pads::FakeHid>();
  std::shared_ptr<pads::FakeTree> tree = std::make_shared<pads::FakeTree>();
  std::shared_ptr<controller::Service> svc;
  std::vector<std::string> applied;
};

// Replaces the service builder and the repair hooks with ones over the fakes in p. The base
// constructor receives these lambdas before p is constructed, so setting the options may only
// store them; p may be touched only when they run later.
class AppGamepadsTest : public AppFixture {
 protected:
  AppGamepadsTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.newController = [this](domain::EmitFunc emit) {
            // The test keeps its own reference to the service, to ask Paused() directly while the
            // events still go through the application's emit function.
            p.svc = std::make_shared<controller::Service>(
                std::move(emit), controller::Platform{{p.x}, p.hid, p.tree, nullptr, &p.clock});
            return p.svc;
          };
          // The emit hook is left unset here, because the application fills it in when a repair is
          // called; guard runs its function directly and apply only records the device.
          o.padRepairHooks = [this] {
            controller::RepairHooks h;
            h.guard = [](const std::function<Status()>& f) { return f(); };
            h.hostInstalled = [] { return true; };
            h.apply = [this](const controller::PadApplyRequest& r,
                             const std::function<void(const std::string&)>& line) -> Status {
              p.applied.push_back(r.rebuildDevice);
              line("helper line");
              return Ok();
            };
            h.clock = &p.clock;
            return h;
          };
        }) {}
  // The loop sleeps on this test's clock: it ends before the clock goes.
  ~AppGamepadsTest() override { app->Shutdown(); }
  Pads p;
};

TEST_F(AppGamepadsTest, LoopEventsPauseAndShutdown) {
  EXPECT_EQ(*Call("IsControllerConnected"), json(false));  // before start-up
  EXPECT_EQ(*Call("GetControllerKind"), json(""));
  p.x->Set(0, {});
  p.hid->Add(kDS5, {0x054C, 0x0CE6});
  Start();
  ASSERT_TRUE(p.svc);
  // The poll loop runs on its own thread. Time moves only once that thread sleeps on the clock, so
  // the 20 ms step meets a waiting loop.
  p.clock.WaitForSleepers(1);
  p.clock.AdvanceRound(std::chrono::milliseconds(20));
  EXPECT_EQ(*Call("IsControllerConnected"), json(true));
  // Slot 0 decides the kind: the answer is "xbox" although a DualSense is in the HID list too.
  EXPECT_EQ(*Call("GetControllerKind"), json("xbox"));
  bool announced = false;
  for (const auto& e : ctx->Events())
    if (e.name == "controller:state" && e.payload == json{{"connected", true}, {"kind", "xbox"}})
      announced = true;
  EXPECT_TRUE(announced);

  ASSERT_TRUE(Call("MinimizeSelf"));
  EXPECT_TRUE(p.svc->Paused());
  ASSERT_TRUE(Call("RestoreSelf"));
  EXPECT_FALSE(p.svc->Paused());

  json report = *Call("GetGamepadReport");
  EXPECT_EQ(report["kind"], "xbox");
  EXPECT_EQ(report["slots"][0]["connected"], true);
  EXPECT_EQ(report["hid"], json::array({"DualSense"}));

  // One open reader beforehand gives the zero after the shut-down its meaning.
  EXPECT_EQ(p.hid->OpenReaders(), 1);
  app->Shutdown();
  EXPECT_EQ(p.hid->OpenReaders(), 0);  // the loop and its readers have ended
}

TEST_F(AppGamepadsTest, RebuildSendsProgressAndRefusesUnknownIds) {
  const std::string usb = R"(USB\VID_054C&PID_05C4\1-2)";
  const std::string hidId = R"(HID\VID_054C&PID_05C4\0003:054C:05C4.0001)";
  p.tree->SetNodes(
      {{usb, "", {}, "Wireless Controller", "Wireless Controller"}, {hidId, usb, {}, "HID", ""}});
  p.hid->Add(pads::InterfacePath(hidId, pads::kHidClassGuid), {0x054C, 0x05C4});
  Start();
  // Port 1-3 is one digit away from the tree's 1-2, so the id is well formed but names no known
  // device.
  EXPECT_EQ(
      ErrOf("RebuildPad", {R"(USB\VID_054C&PID_05C4\1-3)"}),
      "этот пад нельзя пересобрать (виртуальный, Bluetooth или уже отключён) — обнови список");
  EXPECT_TRUE(p.applied.empty());
  // The argument type is checked before the repair's body runs.
  EXPECT_EQ(ErrOf("RebuildPad", {1}), "RebuildPad: argument 1: expected text");

  auto r = Call("RebuildPad", {usb});
  ASSERT_TRUE(r) << r.error().message();
  // The apply hook leaves the fake tree and HID list as they were, so one pad is found both before
  // and after.
  EXPECT_EQ(*r, (json{{"before", 1}, {"after", 1}}));
  EXPECT_EQ(p.applied, (std::vector<std::string>{usb}));
  std::vector<json> lines;
  for (const auto& e : ctx->Events())
    if (e.name == "pads:progress") lines.push_back(e.payload);
  EXPECT_EQ(lines, (std::vector<json>{
                       "Пересобираю «Wireless Controller» — пад пропадёт на несколько секунд…",
                       "helper line", "Пад снова в системе ✅"}));
  EXPECT_EQ(ErrOf("RemoveSunshinePads"), "uinput недоступен — виртуальных падов Sunshine нет");
}

}  // namespace
}  // namespace velmorant::app

/*
 * Tests `Merge` and `Engine::Step` with hand-made frames and times, so no device, thread or real
 * clock is involved. Each engine test feeds a fresh `Engine` frames in time order, since the
 * result of a step depends on the buttons, direction and marks left by the steps before it. Events
 * are compared as text, name and JSON payload together, which also pins their order within a step.
 */
#include <gtest/gtest.h>

#include "internal/controller/controller.h"

namespace velmorant::controller {
namespace {

using std::chrono::milliseconds;

// Times are offsets from the clock's zero point; the engine only uses differences, so negative
// values work too.
Clock::SteadyTime at(int ms) { return Clock::SteadyTime{} + milliseconds(ms); }

Frame pad(uint16_t buttons = 0, std::string kind = "xbox") {
  Frame f;
  f.Buttons = buttons;
  f.Kind = std::move(kind);
  f.Connected = true;
  return f;
}

// `dump` writes object keys in sorted order, so the expected texts hold however the payload was
// built.
std::vector<std::string> names(const std::vector<Event>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(e.Name + " " + e.Payload.dump());
  return out;
}

TEST(MergeTest, TiesAndKinds) {
  Frame x = pad(kA, "xbox");
  x.LX = 1000;
  x.RY = -32768;
  Frame ds = pad(kB, "playstation");
  ds.LX = -1000;  // same magnitude: the earlier frame keeps it
  ds.LY = 5;
  ds.RY = 32767;
  // Placed first in the merge below, so it would set the kind and win LX if disconnected frames
  // were counted.
  Frame off;
  off.Buttons = kY;  // not connected: ignored
  off.LX = 30000;

  Frame m = Merge({off, x, ds});
  EXPECT_TRUE(m.Connected);
  EXPECT_EQ(m.Kind, "xbox");
  EXPECT_EQ(m.Buttons, kA | kB);
  EXPECT_EQ(m.LX, 1000);
  EXPECT_EQ(m.LY, 5);
  EXPECT_EQ(m.RY, -32768);  // magnitude 32768 beats 32767

  EXPECT_EQ(Merge({off, ds}).Kind, "playstation");
  // Compares every field: the ignored frame's buttons and stick must leave no trace.
  EXPECT_EQ(Merge({off}), Frame{});
  EXPECT_EQ(Merge({}), Frame{});
}

TEST(EngineTest, Edges) {
  // Only the last step is checked; the earlier frames bring the engine into the state the case
  // needs.
  struct Case {
    std::string name;
    std::vector<std::pair<int, Frame>> frames;  // time, frame
    std::vector<std::string> lastEvents;        // of the last step
  };
  auto withRX = [](int16_t rx, int16_t ry) {
    Frame f = pad();
    f.RX = rx;
    f.RY = ry;
    return f;
  };
  auto withL = [](int16_t lx, int16_t ly, uint16_t b = 0) {
    Frame f = pad(b);
    f.LX = lx;
    f.LY = ly;
    return f;
  };
  // The limits are tested on both sides, as the comparisons are strict: 8000 and 16000 do nothing,
  // 8001 and 16001 act. Fractions are dumped by the JSON library so that their digits match the
  // payload's.
  std::vector<Case> cases = {
      {"connect announces only",
       {{0, pad(kA)}},
       {R"(controller:state {"connected":true,"kind":"xbox"})"}},
      {"button held at connect is no press", {{0, pad(kA)}, {20, pad(kA)}}, {}},
      {"release and press again",
       {{0, pad(kA)}, {20, pad()}, {40, pad(kA | kStart)}},
       {R"(controller:button {"button":"a"})", R"(controller:button {"button":"start"})"}},
      {"buttons in table order",
       {{0, pad()}, {20, pad(kRB | kY | kB | kBack | kLB | kX)}},
       {R"(controller:button {"button":"b"})", R"(controller:button {"button":"x"})",
        R"(controller:button {"button":"y"})", R"(controller:button {"button":"back"})",
        R"(controller:button {"button":"lb"})", R"(controller:button {"button":"rb"})"}},
      {"guide makes no event", {{0, pad()}, {20, pad(kGuide)}}, {}},
      {"RX 8000 no scroll", {{0, pad()}, {20, withRX(8000, 0)}}, {}},
      {"RX 8001 scrolls",
       {{0, pad()}, {20, withRX(8001, 0)}},
       {"controller:scroll {\"dx\":" + nlohmann::json(8001 / 32768.0).dump() + ",\"dy\":0.0}"}},
      {"RY up is negative dy",
       {{0, pad()}, {20, withRX(0, 32767)}},
       {"controller:scroll {\"dx\":0.0,\"dy\":" + nlohmann::json(-32767 / 32768.0).dump() + "}"}},
      {"scroll repeats while held",
       {{0, pad()}, {20, withRX(-9000, 0)}, {40, withRX(-9000, 0)}},
       {"controller:scroll {\"dx\":" + nlohmann::json(-9000 / 32768.0).dump() + ",\"dy\":0.0}"}},
      {"LY 16000 no direction", {{0, pad()}, {20, withL(0, 16000)}}, {}},
      {"LY 16001 up", {{0, pad()}, {20, withL(0, 16001)}}, {R"(controller:nav {"dir":"up"})"}},
      {"LX -16001 left",
       {{0, pad()}, {20, withL(-16001, 0)}},
       {R"(controller:nav {"dir":"left"})"}},
      {"up and right is up",
       {{0, pad()}, {20, pad(kDpadUp | kDpadRight)}},
       {R"(controller:nav {"dir":"up"})"}},
      {"down beats left",
       {{0, pad()}, {20, withL(-20000, -20000)}},
       {R"(controller:nav {"dir":"down"})"}},
      {"kind change re-announces and reads buttons",
       {{0, pad(0, "xbox")}, {20, pad(kA, "playstation")}},
       {R"(controller:state {"connected":true,"kind":"playstation"})",
        R"(controller:button {"button":"a"})"}},
      {"unplug", {{0, pad()}, {20, Frame{}}}, {R"(controller:state {"connected":false})"}},
      {"unplug twice is one event", {{0, pad()}, {20, Frame{}}, {40, Frame{}}}, {}},
      {"nothing connected never", {{0, Frame{}}}, {}},
  };
  for (const auto& c : cases) {
    Engine e;
    std::vector<Event> last;
    // Overwritten by each step, so events of earlier frames are dropped.
    for (const auto& [t, f] : c.frames) last = e.Step(at(t), f);
    EXPECT_EQ(names(last), c.lastEvents) << c.name;
  }
}

TEST(EngineTest, NavRepeatsAt0_360_480_600) {
  Engine e;
  // Uses up the connecting step, which returns before any direction is read; the press at 0 then
  // counts as new.
  e.Step(at(-20), pad());
  std::vector<int> times;
  for (int t = 0; t <= 700; t += 20)
    for (const auto& ev : e.Step(at(t), pad(kDpadDown)))
      if (ev.Name == "controller:nav") times.push_back(t);
  // 360 is the first 20 ms tick at or past the 350 ms delay; later repeats are 120 ms apart, and
  // the next would fall at 720, after the loop's end.
  EXPECT_EQ(times, (std::vector<int>{0, 360, 480, 600}));
  // Releasing ends the hold: the next press fires at once.
  EXPECT_TRUE(e.Step(at(720), pad()).empty());
  // The release cleared the held direction, so the 350 ms delay does not apply to this press.
  EXPECT_EQ(names(e.Step(at(740), pad(kDpadDown))),
            (std::vector<std::string>{R"(controller:nav {"dir":"down"})"}));
}

TEST(EngineTest, RebaselineSwallowsHeldButtonsOnce) {
  Engine e;
  e.Step(at(0), pad());
  e.Rebaseline();
  // The re-reading step returns early, so it swallows the direction as well as the button.
  EXPECT_TRUE(e.Step(at(20), pad(kA | kDpadUp)).empty());  // held at resume
  // A is in the baseline now and stays silent.
  EXPECT_EQ(names(e.Step(at(40), pad(kA | kDpadUp))),
            (std::vector<std::string>{
                R"(controller:nav {"dir":"up"})"}));  // a held direction starts anew
  // Up is released and A still held, which leaves B as the only change.
  EXPECT_EQ(names(e.Step(at(60), pad(kA | kB))),
            (std::vector<std::string>{R"(controller:button {"button":"b"})"}));
}

TEST(EngineTest, ConnectingFrameLeavesRebaselineMark) {
  // A resume with no pad: the pad that connects later is announced by its
  // first frame, and its second frame only re-reads the buttons.
  Engine e;
  e.Rebaseline();
  // A frame without a pad returns before the mark is looked at.
  EXPECT_TRUE(e.Step(at(0), Frame{}).empty());
  // The connecting frame returns early too, so the mark is still set after it.
  EXPECT_EQ(e.Step(at(20), pad()).size(), 1u);   // state only
  EXPECT_TRUE(e.Step(at(40), pad(kA)).empty());  // the mark is consumed here
  // A became the baseline at 40, so only B is new.
  EXPECT_EQ(names(e.Step(at(60), pad(kA | kB))),
            (std::vector<std::string>{R"(controller:button {"button":"b"})"}));
}

TEST(EngineTest, KindChangeUnderRebaselineGivesStateOnly) {
  Engine e;
  e.Step(at(0), pad(0, "xbox"));
  e.Rebaseline();
  // The kind change does not return, so the same step goes on to the mark, which takes A as the
  // baseline and stops before the button events.
  EXPECT_EQ(
      names(e.Step(at(20), pad(kA, "playstation"))),
      (std::vector<std::string>{R"(controller:state {"connected":true,"kind":"playstation"})"}));
  // Same buttons as the baseline taken at 20, and the mark is gone.
  EXPECT_TRUE(e.Step(at(40), pad(kA, "playstation")).empty());
}

}  // namespace
}  // namespace velmorant::controller

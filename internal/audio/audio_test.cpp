// The picker's list and the volume steps over a scripted sound server.
#include "internal/audio/audio.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/platform/audio/audio_fake.h"

namespace velmorant::audio {
namespace {

namespace pa = platform::audio;
constexpr uint32_t kNorm = pa::kVolumeNorm;

// Converts a percentage to the server's integer scale, rounding to the nearest unit.
uint32_t pct(double p) { return uint32_t(std::lround(kNorm * p / 100)); }

// The script puts the microphone first, so the expected order can only come from List's grouping;
// the two outputs keep their scripted order.
TEST(AudioListTest, OutputsComeFirstAndANamelessEndpointIsUnnamed) {
  pa::FakeAudioSystem sys;
  sys.endpoints = {{"mic", "Mic", pa::Flow::Capture, true},
                   {"speakers", "Speakers", pa::Flow::Render, false},
                   {"hdmi", "", pa::Flow::Render, true}};
  auto list = List(sys);
  ASSERT_TRUE(list) << list.error().message();
  // The conversion goes through Device's to_json, and comparing the dumped text also pins the key
  // order, which a comparison of parsed objects might not.
  nlohmann::ordered_json j = *list;
  EXPECT_EQ(j.dump(),
            R"j([{"id":"speakers","name":"Speakers","dataFlow":"render","isDefault":false},)j"
            R"j({"id":"hdmi","name":"(unnamed)","dataFlow":"render","isDefault":true},)j"
            R"j({"id":"mic","name":"Mic","dataFlow":"capture","isDefault":true}])j");
}

// The call counter shows that the refusal comes from SetDefault itself and not from the fake
// server.
TEST(AudioListTest, AnEmptyIdIsRefusedBeforeAnyServerCall) {
  pa::FakeAudioSystem sys;
  auto s = SetDefault(sys, "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "empty device id");
  EXPECT_EQ(sys.calls, 0);
}

TEST(AudioVolumeTest, StepsMoveTheLoudestChannelAndKeepTheBalance) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before;
    int up;  // > 0 up, < 0 down
    std::vector<double> afterPct;
  };
  // The limits in numbers: 98 + 3 * 2 = 104 is held at 100, 4 - 5 * 2 = -6 is held at 0, and 1 <<
  // 30 is first cut to 51 steps. At 150 %, one step up is capped at 100, which is below the
  // current volume, so the volume stays as it was.
  const Case cases[] = {
      {"three up from 40 %", {pct(40), pct(40)}, 3, {46, 46}},
      {"balance kept", {pct(40), pct(20)}, 3, {46, 23}},
      {"up stops at 100 %", {pct(98), pct(98)}, 3, {100, 100}},
      {"down stops at 0 %", {pct(4), pct(2)}, -5, {0, 0}},
      {"a huge count is the whole scale", {pct(0), pct(0)}, 1 << 30, {100, 100}},
      {"an output above 100 % is never lowered by up", {pct(150), pct(150)}, 1, {150, 150}},
  };
  for (const auto& c : cases) {
    pa::FakeAudioSystem sys;
    sys.defaultSink = pa::SinkVolume{"speakers", c.before, false};
    // StepDown takes a positive count, so the table's negative one is negated; passed as it stands
    // it would do nothing.
    auto s = c.up > 0 ? StepUp(sys, c.up) : StepDown(sys, -c.up);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    // The tolerance of 0.01 percentage points absorbs the rounding to whole server units.
    for (size_t i = 0; i < c.afterPct.size(); ++i)
      EXPECT_NEAR(sys.defaultSink->channels[i] * 100.0 / kNorm, c.afterPct[i], 0.01)
          << c.name << " channel " << i;
  }
}

// Success with zero calls means that not even the volume was read.
TEST(AudioVolumeTest, ACountOfZeroOrLessTouchesNothing) {
  for (int n : {0, -1, -100}) {
    pa::FakeAudioSystem sys;
    sys.defaultSink = pa::SinkVolume{"speakers", {pct(40), pct(40)}, false};
    ASSERT_TRUE(StepUp(sys, n));
    ASSERT_TRUE(StepDown(sys, n));
    EXPECT_EQ(sys.calls, 0) << n;
  }
}

TEST(AudioVolumeTest, GetVolumeReportsLevelStepAndMute) {
  pa::FakeAudioSystem sys;
  // Unequal channels show that the level follows the loudest one, 40 %, and not the average of 35
  // %.
  sys.defaultSink = pa::SinkVolume{"speakers", {pct(30), pct(40)}, false};
  ASSERT_TRUE(SetMute(sys, true));
  auto v = GetVolume(sys);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_NEAR(v->level, 0.40, 1e-4);
  EXPECT_TRUE(v->muted);
  EXPECT_EQ(v->step, 20u);
  EXPECT_EQ(v->stepCount, 51u);
  // Above 100 %: level and step stay on the scale.
  sys.defaultSink->channels = {pct(150), pct(150)};
  v = GetVolume(sys);
  ASSERT_TRUE(v);
  // Clamping yields exactly 1.0, so this needs no tolerance. The position would be 75 and is held
  // at 50.
  EXPECT_EQ(v->level, 1.0f);
  EXPECT_EQ(v->step, 50u);
  nlohmann::ordered_json j = *v;
  EXPECT_EQ(j.dump(), R"({"level":1.0,"muted":true,"step":50,"stepCount":51})");
}

TEST(AudioVolumeTest, NoDefaultOutputFailsEveryVolumeCall) {
  // A fresh fake has no default sink. SetMute fails with the same text because it too reads the
  // volume first, to find the sink.
  pa::FakeAudioSystem sys;
  const std::string want = "GetDefaultAudioEndpoint: no default output device";
  EXPECT_EQ(GetVolume(sys).error().message(), want);
  EXPECT_EQ(StepUp(sys, 1).error().message(), want);
  EXPECT_EQ(StepDown(sys, 1).error().message(), want);
  EXPECT_EQ(SetMute(sys, true).error().message(), want);
}

}  // namespace
}  // namespace velmorant::audio

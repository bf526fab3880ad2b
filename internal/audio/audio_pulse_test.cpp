// The picker and the volume on a real PulseAudio daemon of the test's own
// (null sinks "speakers" and "tv", null source "mic"); skipped where
// pulseaudio is not installed.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/audio/audio.h"
#include "internal/platform/audio/audio_system.h"
#include "internal/testing/pulse_server.h"

namespace velmorant::audio {
namespace {

namespace pa = platform::audio;

// Gives each test a daemon of its own, so defaults and volumes set by one test do not reach the
// next. sys_ is declared after server_ and is therefore destroyed first, while the daemon object
// still exists.
class AudioPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::PulseServer::Start({"speakers", "tv"}, {"mic"});
    // Only a missing tool skips the test; any other start failure falls through to the assertion
    // below.
    if (!s && testing::ToolAbsent(s.error())) GTEST_SKIP() << s.error().message();
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    sys_ = pa::PulseAudio();
  }
  // Sets the default output's channels to these percentages.
  void setChannels(std::vector<double> pcts) {
    // The percentages go to whichever output is the default now, so a test calls SetDefault first.
    // `pcts` needs at least one entry per channel, because the loop indexes it by the sink's
    // channel count.
    auto v = sys_->DefaultSinkVolume();
    ASSERT_TRUE(v) << v.error().message();
    pa::SinkVolume shape = *v;
    double max = 0;
    for (size_t i = 0; i < shape.channels.size(); ++i) {
      // These values only carry the proportions between channels; the real loudness is the target
      // passed below. For {40, 20} they are 40000 and 20000, with a target of 40 % of kVolumeNorm.
      shape.channels[i] = uint32_t(std::lround(pcts[i] * 1000));
      max = std::max(max, pcts[i]);
    }
    ASSERT_TRUE(
        sys_->SetSinkVolume(shape, uint32_t(std::lround(pa::kVolumeNorm * max / 100)), "set"));
  }
  // A failed read is recorded and gives an empty list, so check the size before indexing the
  // result.
  std::vector<double> channels() {
    auto v = sys_->DefaultSinkVolume();
    EXPECT_TRUE(v);
    std::vector<double> out;
    if (v)
      for (auto c : v->channels) out.push_back(c * 100.0 / pa::kVolumeNorm);
    return out;
  }
  std::unique_ptr<testing::PulseServer> server_;
  std::unique_ptr<pa::AudioSystem> sys_;
};

// Flattens the list into one string, so a single comparison covers order, names, direction and
// default flags.
std::string describe(const std::vector<Device>& list) {
  std::string s;
  for (auto& d : list)
    s += d.id + "|" + d.name + "|" + d.dataFlow + (d.isDefault ? "|default " : " ");
  return s;
}

TEST_F(AudioPulseTest, ListsOutputsThenInputsWithoutMonitorsAndFollowsTheDefault) {
  {
    auto d = SetDefault(*sys_, "speakers");
    ASSERT_TRUE(d) << d.error().message();
  }
  // Each direction has its own default: choosing the microphone leaves "speakers" the default
  // output, so two entries are flagged below.
  ASSERT_TRUE(SetDefault(*sys_, "mic"));
  auto list = List(*sys_);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(describe(*list),
            "speakers|Speakers|render|default tv|Tv|render mic|Mic|capture|default ");

  ASSERT_TRUE(SetDefault(*sys_, "tv"));
  list = List(*sys_);
  ASSERT_TRUE(list);
  EXPECT_EQ(describe(*list),
            "speakers|Speakers|render tv|Tv|render|default mic|Mic|capture|default ");
  // The volume calls act on the new default output.
  setChannels({40, 40});
  auto v = sys_->DefaultSinkVolume();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->sink, "tv");
  auto got = GetVolume(*sys_);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->level, 0.40, 0.001);
  // 40 % divided by 2 % a step is position 20.
  EXPECT_EQ(got->step, 20u);
}

TEST_F(AudioPulseTest, AnUnknownIdGetsTheServersReason) {
  auto s = SetDefault(*sys_, "nothing-here");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "SetDefaultEndpoint: No such entity");
}

TEST_F(AudioPulseTest, StepsChangeTheDefaultOutputOnceWithTheBalanceKept) {
  {
    auto d = SetDefault(*sys_, "speakers");
    ASSERT_TRUE(d) << d.error().message();
  }
  setChannels({40, 20});
  // The louder channel goes from 40 to 46, a factor of 1.15, and the other follows from 20 to 23.
  ASSERT_TRUE(StepUp(*sys_, 3));
  auto c = channels();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[0], 46, 0.01);
  EXPECT_NEAR(c[1], 23, 0.01);

  // The count is cut to 51 steps, still more than the 46 % left, so the volume stops at 0 rather
  // than wrapping.
  ASSERT_TRUE(StepDown(*sys_, 100));
  c = channels();
  EXPECT_NEAR(c[0], 0, 0.01);
  EXPECT_NEAR(c[1], 0, 0.01);
}

TEST_F(AudioPulseTest, MuteThenGetReportsMutedWithTheLevelUnchanged) {
  {
    auto d = SetDefault(*sys_, "speakers");
    ASSERT_TRUE(d) << d.error().message();
  }
  setChannels({60, 60});
  ASSERT_TRUE(SetMute(*sys_, true));
  auto v = GetVolume(*sys_);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->muted);
  // Mute is a flag beside the volume, so the level must survive it.
  EXPECT_NEAR(v->level, 0.60, 0.001);
  ASSERT_TRUE(SetMute(*sys_, false));
  EXPECT_FALSE(GetVolume(*sys_)->muted);
}

TEST_F(AudioPulseTest, AServerThatWentAwayIsAnErrorAndIsUsedAgainWhenBack) {
  ASSERT_TRUE(List(*sys_));
  // The same sys_ is used before the kill, during the outage and after the restart, so it has to
  // recover without being created again.
  server_->Kill();
  auto list = List(*sys_);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("PulseAudio: ")) << list.error().message();
  auto v = GetVolume(*sys_);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("PulseAudio: ")) << v.error().message();
  ASSERT_TRUE(server_->Restart());
  list = List(*sys_);
  ASSERT_TRUE(list) << list.error().message();
  // Two sinks and one source; a monitor slipping through would raise the count.
  EXPECT_EQ(list->size(), 3u);
}

}  // namespace
}  // namespace velmorant::audio

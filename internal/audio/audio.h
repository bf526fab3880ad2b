// Package audio: the audio picker's endpoints and default device, and the
// master volume of the default output, over the sound server of
// internal/platform/audio.
//
//   auto sys = platform::audio::PulseAudio();
//   Result<std::vector<audio::Device>> list = audio::List(*sys);
//   Status s = audio::SetDefault(*sys, "tv");
//   s = audio::StepUp(*sys, 3);  // three 2 % steps of the default output
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform::audio {
class AudioSystem;
}

namespace velmorant::audio {

using platform::audio::AudioSystem;

struct Device {
  std::string id;
  std::string name;      // "(unnamed)" when the server gives none
  std::string dataFlow;  // "render" or "capture"
  bool isDefault = false;
};
void to_json(nlohmann::ordered_json& j, const Device& d);

struct VolumeInfo {
  float level = 0;  // loudest channel, 0.0..1.0
  bool muted = false;
  uint32_t step = 0;       // 0..stepCount-1
  uint32_t stepCount = 0;  // always kStepCount
};
void to_json(nlohmann::ordered_json& j, const VolumeInfo& v);

// The volume moves in steps of 2 % of full volume: 0 %, 2 %, ... 100 %.
inline constexpr uint32_t kStepCount = 51;

// Outputs first, then inputs (never monitors of an output); "PulseAudio: ..."
// when no server answers. Blocks on one server round trip or a few.
Result<std::vector<Device>> List(AudioSystem& sys);

// Makes `id` the default of its direction. "empty device id" before any
// server call; "SetDefaultEndpoint: <reason>" for a name the server refuses.
Status SetDefault(AudioSystem& sys, const std::string& id);

// The default output's volume at call time; "GetDefaultAudioEndpoint: ..."
// when there is none.
Result<VolumeInfo> GetVolume(AudioSystem& sys);

// `n` steps up (down) in one change of the default output, balance kept; `n`
// is clamped to kStepCount and n <= 0 does nothing (no server call). Up stops
// at 100 % and never lowers an output set above it; down stops at 0 %.
// "VolumeStepUp: <reason>" ("VolumeStepDown: ...") on failure.
Status StepUp(AudioSystem& sys, int n);
Status StepDown(AudioSystem& sys, int n);

// Mutes or unmutes the default output; "SetMute: <reason>" on failure.
Status SetMute(AudioSystem& sys, bool muted);

}  // namespace velmorant::audio

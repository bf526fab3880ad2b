/*
 * Turns the sound server's endpoints and per-channel volumes into the picker's device list and a
 * 51-position volume scale. Nothing is kept between calls: each volume call starts from a fresh
 * DefaultSinkVolume and hands its error on unchanged. Reads and steps both reduce the channels to
 * the loudest one, so the reported position and the stepped position agree.
 */
#include "internal/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/platform/audio/audio_system.h"

namespace velmorant::audio {

namespace pa = platform::audio;

namespace {

// One step on the server's linear volume scale: 2 % of full volume.
constexpr double kStepSize = pa::kVolumeNorm / double(kStepCount - 1);

// No channels counts as silence; without that test max_element would return end(), which must not
// be dereferenced.
uint32_t loudest(const pa::SinkVolume& v) {
  return v.channels.empty() ? 0 : *std::max_element(v.channels.begin(), v.channels.end());
}

Status step(AudioSystem& sys, int n, bool up) {
  if (n <= 0) return Ok();
  // 51 steps already span 102 % of full volume, so the cap loses nothing.
  n = std::min<int>(n, kStepCount);
  auto v = sys.DefaultSinkVolume();
  if (!v) return Fail(v.error());
  // Held as a double so that stepping down can pass below zero before max() stops it, where
  // uint32_t would wrap. From 40 %, three steps up give 40 + 3 * 2 = 46 %.
  const double now = loudest(*v);
  double target = up ? std::min<double>(pa::kVolumeNorm, now + n * kStepSize)
                     : std::max(0.0, now - n * kStepSize);
  if (up && target < now) target = now;  // set above 100 % elsewhere: left as it is
  return sys.SetSinkVolume(*v, uint32_t(std::lround(target)),
                           up ? "VolumeStepUp" : "VolumeStepDown");
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Device& d) {
  j = nlohmann::ordered_json{
      {"id", d.id}, {"name", d.name}, {"dataFlow", d.dataFlow}, {"isDefault", d.isDefault}};
}

void to_json(nlohmann::ordered_json& j, const VolumeInfo& v) {
  j = nlohmann::ordered_json{
      {"level", v.level}, {"muted", v.muted}, {"step", v.step}, {"stepCount", v.stepCount}};
}

Result<std::vector<Device>> List(AudioSystem& sys) {
  auto eps = sys.Endpoints();
  if (!eps) return Fail(eps.error());
  std::vector<Device> out;
  // Outputs first, then inputs, each in the server's order.
  for (auto flow : {pa::Flow::Render, pa::Flow::Capture})
    for (auto& e : *eps) {
      // An endpoint without an id could not be chosen, since SetDefault refuses an empty one.
      if (e.flow != flow || e.id.empty()) continue;
      out.push_back({e.id, e.name.empty() ? "(unnamed)" : e.name,
                     flow == pa::Flow::Render ? "render" : "capture", e.isDefault});
    }
  return out;
}

Status SetDefault(AudioSystem& sys, const std::string& id) {
  if (id.empty()) return Fail(Error("empty device id"));
  return sys.SetDefault(id);
}

Result<VolumeInfo> GetVolume(AudioSystem& sys) {
  auto v = sys.DefaultSinkVolume();
  if (!v) return Fail(v.error());
  const double max = loudest(*v);
  VolumeInfo out;
  out.level = float(std::clamp(max / pa::kVolumeNorm, 0.0, 1.0));
  out.muted = v->muted;
  out.stepCount = kStepCount;
  // 40 % gives 40 / 2 = 20; 150 % would give 75 and is held at 50, the last position.
  out.step = uint32_t(std::min<long>(std::lround(max / kStepSize), kStepCount - 1));
  return out;
}

Status StepUp(AudioSystem& sys, int n) { return step(sys, n, true); }
Status StepDown(AudioSystem& sys, int n) { return step(sys, n, false); }

Status SetMute(AudioSystem& sys, bool muted) {
  auto v = sys.DefaultSinkVolume();
  if (!v) return Fail(v.error());
  // The volume was read only to learn which sink is the default, so a missing default output fails
  // before any mute request.
  return sys.SetSinkMute(v->sink, muted);
}

}  // namespace velmorant::audio

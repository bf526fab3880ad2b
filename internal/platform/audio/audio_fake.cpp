/*
 * Imitates the sound server with in-memory state that a test fills in and reads back. `calls`
 * rises before any check, so refused calls count too. SetDefault changes the endpoint table only
 * and leaves `defaultSink` as it is.
 */
#include "internal/platform/audio/audio_fake.h"

#include <algorithm>

namespace velmorant::platform::audio {

Result<std::vector<Endpoint>> FakeAudioSystem::Endpoints() {
  ++calls;
  return endpoints;
}

Status FakeAudioSystem::SetDefault(const std::string& id) {
  ++calls;
  auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](auto& e) { return e.id == id; });
  if (it == endpoints.end()) return Fail(Error("SetDefaultEndpoint: No such entity"));
  // Choosing a Render endpoint clears the other Render entries and leaves the Capture ones alone.
  for (auto& e : endpoints)
    if (e.flow == it->flow) e.isDefault = e.id == id;
  return Ok();
}

Result<SinkVolume> FakeAudioSystem::DefaultSinkVolume() {
  ++calls;
  if (!defaultSink) return Fail(Error("GetDefaultAudioEndpoint: no default output device"));
  return *defaultSink;
}

Status FakeAudioSystem::SetSinkVolume(const SinkVolume& current, uint32_t target,
                                      std::string_view step) {
  ++calls;
  if (!defaultSink || defaultSink->sink != current.sink)
    return Fail(Errorf("{}: No such entity", step));
  // The loudest channel lands on `target` and the others keep their ratio: 40000 and 20000 with
  // target 10000 give 10000 and 5000. The product is 64-bit because 65536 * 65536 does not fit in
  // 32 bits.
  uint32_t loudest = *std::max_element(current.channels.begin(), current.channels.end());
  for (size_t i = 0; i < current.channels.size(); ++i)
    defaultSink->channels[i] =
        loudest == 0 ? target : uint32_t(uint64_t(current.channels[i]) * target / loudest);
  return Ok();
}

Status FakeAudioSystem::SetSinkMute(const std::string& sink, bool muted) {
  ++calls;
  if (!defaultSink || defaultSink->sink != sink) return Fail(Error("SetMute: No such entity"));
  defaultSink->muted = muted;
  return Ok();
}

}  // namespace velmorant::platform::audio

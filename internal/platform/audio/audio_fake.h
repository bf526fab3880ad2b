// A scripted sound server for tests: a table of endpoints and one default
// sink whose volume the calls change; counts every call.
#pragma once

#include <optional>

#include "internal/platform/audio/audio_system.h"

namespace velmorant::platform::audio {

class FakeAudioSystem final : public AudioSystem {
 public:
  std::vector<Endpoint> endpoints;
  std::optional<SinkVolume> defaultSink;  // nullopt: no default output
  int calls = 0;                          // every call of the interface

  Result<std::vector<Endpoint>> Endpoints() override;
  Status SetDefault(const std::string& id) override;
  Result<SinkVolume> DefaultSinkVolume() override;
  Status SetSinkVolume(const SinkVolume& current, uint32_t target, std::string_view step) override;
  Status SetSinkMute(const std::string& sink, bool muted) override;
};

}  // namespace velmorant::platform::audio

// Package platform/audio: the sound server as the audio picker and the
// volume overlay need it. On Linux this is libpulse, which PulseAudio and
// PipeWire (through pipewire-pulse) both answer.
//
//   auto sys = platform::audio::PulseAudio();
//   auto list = sys->Endpoints();      // outputs first, then inputs
//   auto vol = sys->DefaultSinkVolume();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform::audio {

// The server's full volume (100 %) on its linear volume scale.
inline constexpr uint32_t kVolumeNorm = 0x10000;

enum class Flow { Render, Capture };

struct Endpoint {
  std::string id;    // the server's name of the sink or source, unique across both
  std::string name;  // its description; may be empty
  Flow flow = Flow::Render;
  bool isDefault = false;  // the server's default sink or source
};

struct SinkVolume {
  std::string sink;                // the sink's name
  std::vector<uint32_t> channels;  // per-channel volume, kVolumeNorm = 100 %
  bool muted = false;
};

// Every call talks to the server and blocks for at most a few seconds (each
// wait is bounded). When no server answers, every call fails with
// "PulseAudio: <reason>"; a server that went away is looked up again on the
// next call. Thread-safe.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Sinks, then sources that are not monitors of a sink, in the server's order.
  virtual Result<std::vector<Endpoint>> Endpoints() = 0;
  // Makes `id` the default of its direction. A name the server does not know
  // fails with "SetDefaultEndpoint: <server's reason>".
  virtual Status SetDefault(const std::string& id) = 0;
  // The default sink's volume at call time; "GetDefaultAudioEndpoint: <reason>"
  // when there is no default sink.
  virtual Result<SinkVolume> DefaultSinkVolume() = 0;
  // Scales the channels of `current` so that the loudest is `target`
  // (balance kept) and sets them on its sink; "<step>: <reason>" on failure.
  virtual Status SetSinkVolume(const SinkVolume& current, uint32_t target,
                               std::string_view step) = 0;
  // "SetMute: <reason>" on failure.
  virtual Status SetSinkMute(const std::string& sink, bool muted) = 0;
};

// The sound server found the usual way (PULSE_SERVER, client.conf, the
// per-user runtime socket); never started by us. Connects on first use.
std::unique_ptr<AudioSystem> PulseAudio();

}  // namespace velmorant::platform::audio

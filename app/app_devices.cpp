// Bound operations of the console face's audio picker, volume overlay and
// Bluetooth picker, over the sound server and the Bluetooth stack.
#include "app/app_devices.h"

#include <algorithm>

#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/audio/audio.h"
#include "internal/bluetooth/bluetooth.h"
#include "internal/platform/audio/audio_system.h"
#include "internal/platform/bluetooth/bluetooth_api.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/util/clock.h"

namespace velmorant::app {

DeviceServices::~DeviceServices() = default;

DeviceServices& App::devices() {
  if (auto d = devices_.load()) return *d;
  std::lock_guard lock(devicesMu_);
  if (auto d = devices_.load()) return *d;
  auto d = std::make_shared<DeviceServices>();
  d->audio = opts_.audioSystem ? opts_.audioSystem() : platform::audio::PulseAudio();
  d->btApi = opts_.bluetoothApi ? opts_.bluetoothApi()
                                : platform::bluetooth::BlueZ(
                                      opts_.bluetoothClock ? *opts_.bluetoothClock : SystemClock());
  d->bt = std::make_unique<bluetooth::Service>(*d->btApi);
  devices_.store(d);
  return *d;
}

void App::stopDevices() {
  if (auto d = devices_.load()) d->bt->Stop();
}

Status startFirst(const std::function<Result<pid_t>(const std::vector<std::string>&)>& start,
                  const std::vector<std::vector<std::string>>& candidates,
                  const std::string& noneText) {
  for (const auto& argv : candidates)
    if (start(argv)) return Ok();
  return Fail(Error(noneText));
}

namespace {

using nlohmann::json;

Status openSettings(App& app, const std::vector<std::vector<std::string>>& candidates,
                    const std::string& noneText) {
  auto start = app.options().startProgram;
  if (!start)
    start = [](const std::vector<std::string>& argv) -> Result<pid_t> {
      auto pid = desktop::Spawn(argv);
      if (pid) desktop::Reap(*pid, nullptr, "");
      return pid;
    };
  return startFirst(start, candidates, noneText);
}

// The events of Bluetooth, sent through the framework.
bluetooth::Emit forward(App& app) {
  return [&app](std::string_view name, nlohmann::ordered_json payload) {
    app.emit(name, json(std::move(payload)));
  };
}

// A count of steps from the page: anything above the scale is the scale.
int steps(int64_t n) { return int(std::clamp<int64_t>(n, -1, audio::kStepCount)); }

const BoundOps kDevicesOps({
    {"ListAudioDevices",
     [](App& app, const Args&) -> Result<json> {
       auto list = audio::List(*app.devices().audio);
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"SetDefaultAudioDevice",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) {
         return NoResult(audio::SetDefault(*app.devices().audio, id));
       });
     }},
    {"OpenWindowsSoundSettings",
     [](App& app, const Args&) -> Result<json> {
       return NoResult(openSettings(app,
                                    {{"gnome-control-center", "sound"},
                                     {"pavucontrol"},
                                     {"systemsettings", "kcm_pulseaudio"}},
                                    "no sound settings program found"));
     }},
    {"GetVolume",
     [](App& app, const Args&) -> Result<json> {
       auto v = audio::GetVolume(*app.devices().audio);
       if (!v) return Fail(v.error());
       return Answer(*v);
     }},
    {"VolumeStepUp",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<int64_t>(
           [&](int64_t n) { return NoResult(audio::StepUp(*app.devices().audio, steps(n))); });
     }},
    {"VolumeStepDown",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<int64_t>(
           [&](int64_t n) { return NoResult(audio::StepDown(*app.devices().audio, steps(n))); });
     }},
    {"SetVolumeMute",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<bool>(
           [&](bool muted) { return NoResult(audio::SetMute(*app.devices().audio, muted)); });
     }},
    {"ListBluetoothDevices",
     [](App& app, const Args&) -> Result<json> {
       auto list = app.devices().bt->List();
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"ScanBluetoothDevices",
     [](App& app, const Args&) -> Result<json> {
       if (app.ctx()) (void)app.devices().bt->StartScan(forward(app));  // false: one runs
       return NoResult();
     }},
    {"PairBluetoothDevice",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         if (app.ctx()) app.devices().bt->StartPair(id, forward(app));
         return NoResult();
       });
     }},
    {"ConnectBluetoothDevice",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         auto r = app.devices().bt->ConnectEx(id);
         if (r.err) return Fail(*r.err);
         return Answer(r.result);
       });
     }},
    {"DisconnectBluetoothDevice",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>(
           [&](const std::string& id) { return NoResult(app.devices().bt->Disconnect(id)); });
     }},
    {"OpenWindowsBluetoothSettings",
     [](App& app, const Args&) -> Result<json> {
       return NoResult(openSettings(app,
                                    {{"gnome-control-center", "bluetooth"},
                                     {"blueman-manager"},
                                     {"systemsettings", "kcm_bluetooth"}},
                                    "no Bluetooth settings program found"));
     }},
});

}  // namespace
}  // namespace velmorant::app

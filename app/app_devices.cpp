// Bound operations of the console face's audio picker, volume overlay and
// Bluetooth picker, over the sound server and the Bluetooth stack.
#include "app/app_devices.h"

#include <algorithm>

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/audio/audio.h"
#include "internal/bluetooth/bluetooth.h"
#include "internal/platform/audio/audio_system.h"
#include "internal/platform/bluetooth/bluetooth_api.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/util/clock.h"

namespace velmorant::app {

// Defined here and not in the header, because the header only forward-declares the three held
// types and unique_ptr needs them complete to delete them. Members go in reverse order of
// declaration, so bt is destroyed before the btApi it works over.
DeviceServices::~DeviceServices() = default;

std::shared_ptr<DeviceServices> newDevices(
    const std::function<std::unique_ptr<platform::audio::AudioSystem>()>& audio,
    const std::function<std::unique_ptr<platform::bluetooth::BluetoothApi>()>& bt,
    const Clock* btClock) {
  // The two factories are judged separately: a caller may replace the sound server and still get
  // BlueZ, or the reverse.
  auto d = std::make_shared<DeviceServices>();
  d->audio = audio ? audio() : platform::audio::PulseAudio();
  // btClock matters only for the default stack; a factory that is given takes no clock from here.
  d->btApi = bt ? bt() : platform::bluetooth::BlueZ(btClock ? *btClock : SystemClock());
  // The service is built over the object btApi points to, so btApi has to be set first.
  d->bt = std::make_unique<bluetooth::Service>(*d->btApi);
  return d;
}

void stopDevices(Lazy<DeviceServices>& devices) {
  // ifMade is asked instead of get, so that stopping does not first make devices which nobody has
  // used.
  if (auto d = devices.ifMade()) d->bt->Stop();
}

// Success means that a program was started, not that it did its work. The errors of the single
// attempts are dropped; an empty list fails with noneText too.
Status startFirst(const std::function<Result<pid_t>(const std::vector<std::string>&)>& start,
                  const std::vector<std::vector<std::string>>& candidates,
                  const std::string& noneText) {
  // With only pavucontrol installed, the sound list fails on gnome-control-center, starts
  // pavucontrol and returns, so systemsettings is not tried.
  for (const auto& argv : candidates)
    if (start(argv)) return Ok();
  return Fail(Error(noneText));
}

namespace {

using nlohmann::json;

Status openSettings(const Facilities& f, const std::vector<std::vector<std::string>>& candidates,
                    const std::string& noneText) {
  return startFirst(f.startProgram, candidates, noneText);
}

// The events of Bluetooth, sent through the framework.
bluetooth::Emit forward(const Face& face) {
  // The returned function keeps a reference to the face, which must therefore outlive the
  // background scan or pairing that calls it. Converting the ordered payload to plain json sorts
  // its keys by name.
  return [&face](std::string_view name, nlohmann::ordered_json payload) {
    face.emit(name, json(std::move(payload)));
  };
}

// The sound server and Bluetooth, made on first use.
platform::audio::AudioSystem& soundOf(const Facilities& f) { return *f.devices->get().audio; }
// get() makes the whole DeviceServices, so the first Bluetooth call sets up the sound server too,
// and the first sound call sets up Bluetooth.
bluetooth::Service& bluetoothOf(const Facilities& f) { return *f.devices->get().bt; }

// A count of steps from the page: anything above the scale is the scale.
int steps(int64_t n) { return int(std::clamp<int64_t>(n, -1, audio::kStepCount)); }

// Operations that ask the devices directly answer with the value or the error. Scan and pair just
// begin background work, and their outcome reaches the page as events.
const BoundOps kDevicesOps({
    {"ListAudioDevices",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto list = audio::List(soundOf(f));
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"SetDefaultAudioDevice",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>(
           [&](const std::string& id) { return NoResult(audio::SetDefault(soundOf(f), id)); });
     }},
    {"OpenWindowsSoundSettings",
     [](const Facilities& f, const Args&) -> Result<json> {
       // The order is the preference: the first program that starts is the one the user sees.
       return NoResult(openSettings(f,
                                    {{"gnome-control-center", "sound"},
                                     {"pavucontrol"},
                                     {"systemsettings", "kcm_pulseaudio"}},
                                    "no sound settings program found"));
     }},
    {"GetVolume",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto v = audio::GetVolume(soundOf(f));
       if (!v) return Fail(v.error());
       return Answer(*v);
     }},
    {"VolumeStepUp",
     [](const Facilities& f, const Args& args) -> Result<json> {
       // steps clamps before narrowing to int. A count of 2^40 cast straight to a 32-bit int would
       // become 0 and change nothing, while the clamp makes it the full scale; -3 becomes -1.
       return args.With<int64_t>(
           [&](int64_t n) { return NoResult(audio::StepUp(soundOf(f), steps(n))); });
     }},
    {"VolumeStepDown",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<int64_t>(
           [&](int64_t n) { return NoResult(audio::StepDown(soundOf(f), steps(n))); });
     }},
    {"SetVolumeMute",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<bool>(
           [&](bool muted) { return NoResult(audio::SetMute(soundOf(f), muted)); });
     }},
    {"ListBluetoothDevices",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto list = bluetoothOf(f).List();
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"ScanBluetoothDevices",
     [](const Face& face, const Facilities& f, const Args&) -> Result<json> {
       // Without a framework context there is nowhere to send events, so no scan begins. The page
       // gets a plain success in every case and learns the rest from the events.
       if (face.ctx()) (void)bluetoothOf(f).StartScan(forward(face));  // false: one runs
       return NoResult();
     }},
    {"PairBluetoothDevice",
     [](const Face& face, const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         // The call returns without a pairing result; progress goes out through the forwarded
         // events. Before the framework context exists the request is dropped and still answered
         // as a success.
         if (face.ctx()) bluetoothOf(f).StartPair(id, forward(face));
         return NoResult();
       });
     }},
    {"ConnectBluetoothDevice",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         // ConnectEx gives a struct with an optional error next to the result, not a Result, so
         // err has to be checked before result is used.
         auto r = bluetoothOf(f).ConnectEx(id);
         if (r.err) return Fail(*r.err);
         return Answer(r.result);
       });
     }},
    {"DisconnectBluetoothDevice",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>(
           [&](const std::string& id) { return NoResult(bluetoothOf(f).Disconnect(id)); });
     }},
    {"OpenWindowsBluetoothSettings",
     [](const Facilities& f, const Args&) -> Result<json> {
       return NoResult(openSettings(f,
                                    {{"gnome-control-center", "bluetooth"},
                                     {"blueman-manager"},
                                     {"systemsettings", "kcm_bluetooth"}},
                                    "no Bluetooth settings program found"));
     }},
});

}  // namespace
}  // namespace velmorant::app

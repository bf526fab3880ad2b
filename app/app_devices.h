// The living-room devices of the console face that the application object
// holds for the whole session: the sound server (audio picker, volume
// overlay) and Bluetooth (picker, pairing). Made on first use, since neither
// needs the database; Shutdown stops Bluetooth's background work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/desktop/desktop.h"
#include "internal/util/error.h"

namespace velmorant::platform::audio {
class AudioSystem;
}
namespace velmorant::platform::bluetooth {
class BluetoothApi;
}
namespace velmorant::bluetooth {
class Service;
}
namespace velmorant {
class Clock;
}

namespace velmorant::app {

struct DeviceServices {
  std::unique_ptr<platform::audio::AudioSystem> audio;
  std::unique_ptr<platform::bluetooth::BluetoothApi> btApi;
  std::unique_ptr<bluetooth::Service> bt;  // over btApi
  ~DeviceServices();
};

template <class T>
class Lazy;

// The devices over the sound server and the Bluetooth stack the options
// give (null: libpulse, BlueZ over `btClock`, the system clock when null).
std::shared_ptr<DeviceServices> newDevices(
    const std::function<std::unique_ptr<platform::audio::AudioSystem>()>& audio,
    const std::function<std::unique_ptr<platform::bluetooth::BluetoothApi>()>& bt,
    const Clock* btClock);

// Stops Bluetooth's background work (a search, a pairing) and waits for it,
// when the devices were made; later scans and pairings are refused.
void stopDevices(Lazy<DeviceServices>& devices);

// Starts the first of `candidates` (argument vectors, argv[0] looked up on
// PATH) that can be started, without waiting for it; fails with `noneText`
// when none can.
Status startFirst(
    const std::function<Result<desktop::ProcessID>(const std::vector<std::string>&)>& start,
    const std::vector<std::vector<std::string>>& candidates, const std::string& noneText);

}  // namespace velmorant::app

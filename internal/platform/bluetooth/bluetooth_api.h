// Package platform/bluetooth: the Bluetooth stack as the picker needs it —
// known devices, an inquiry, pairing with automatic answers for the device
// being paired, and switching a device's audio services. On Linux this is
// BlueZ 5 over the system bus.
//
// Outcomes carry the status codes that the picker's tables read:
//   0 success, 87 refused request, 258 time-out, 1060 no such service,
//   1167 device not connected, 1168 not found, 1219 conflicting pairing,
//   1244 authentication refused, 31 any other failure.
//
//   auto bt = platform::bluetooth::BlueZ(SystemClock());
//   auto known = bt->FindDevices(/*inquiry=*/false, {});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant {
class Clock;
}

namespace velmorant::platform::bluetooth {

struct DeviceRecord {
  uint64_t address = 0;        // 48 bits
  uint32_t classOfDevice = 0;  // 24 bits; 0 when unknown
  bool connected = false;
  bool remembered = false;     // paired or trusted
  bool authenticated = false;  // paired
  std::string name;            // empty when the device gave none
  std::string path;            // the stack's handle of the device
};

struct Outcome {
  int code = 0;         // see the table above
  std::string message;  // the stack's own text of a failure
};

// An authentication request the stack sends while a pairing runs.
struct AuthRequest {
  uint64_t address = 0;
  std::string kind;      // "confirmation", "authorization", "service"
  uint32_t passkey = 0;  // the number to compare ("confirmation")
};
// Answers true to accept. Runs on a thread of the layer.
using AuthCallback = std::function<bool(const AuthRequest&)>;

class BluetoothApi {
 public:
  virtual ~BluetoothApi() = default;
  // Known devices (paired, trusted or connected); with `inquiry`, the radio
  // searches for 6.4 s (on the layer's clock, ended early by `stop`) and
  // the devices it heard are added. "BlueZ not available: <reason>" when the
  // stack is absent; an inquiry without an adapter fails with
  // "no Bluetooth adapter"; another failure of the listing is
  // "BluetoothFindFirstDevice: <error name>: <message>". Blocks.
  virtual Result<std::vector<DeviceRecord>> FindDevices(bool inquiry, std::stop_token stop) = 0;
  // Connects (or disconnects) one service, by its full UUID. Blocks.
  virtual Outcome SetServiceState(const DeviceRecord& dev, std::string_view uuid, bool enable) = 0;
  // Pairs with the device (blocks until the pairing ends, at most 60 s, or
  // until `stop` is requested: code 1223, and the stack is asked to give the
  // pairing up) and then trusts it; the callback of RegisterAuth answers the
  // stack meanwhile.
  virtual Outcome Authenticate(const DeviceRecord& dev, std::stop_token stop) = 0;
  // Registers `cb` to answer authentication requests. It is asked only about
  // pairings this program starts and is never the system's default agent.
  virtual Status RegisterAuth(AuthCallback cb) = 0;
};

// BlueZ on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); the inquiry's
// wait runs on `clock`, which must outlive the object.
std::unique_ptr<BluetoothApi> BlueZ(const Clock& clock);

// The code of a stack error by its D-Bus name and message (see above);
// `enable` tells ConnectProfile from DisconnectProfile.
int CodeOfError(std::string_view name, std::string_view message, bool timedOut, bool enable);

}  // namespace velmorant::platform::bluetooth

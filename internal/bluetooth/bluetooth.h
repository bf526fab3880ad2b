// Package bluetooth: the Bluetooth picker's devices — the known ones, a
// search for new ones, pairing with the controller alone (the program answers
// the pairing questions itself for the one device it pairs), and switching a
// paired device's audio services — over internal/platform/bluetooth.
//
// One operation lock serialises searches, pairings, connections and service
// switches, since only one of them may talk to the radio at a time; listing
// the known devices does not wait for it.
//
//   bluetooth::Service bt(*api);
//   auto known = bt.List();
//   bt.StartScan(emit);          // "bluetooth:scan-start" ... "bluetooth:scan-done"
//   auto [res, err] = bt.ConnectEx("001A7DDA7113");
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/bluetooth/bluetooth_api.h"
#include "internal/util/error.h"
#include "internal/util/task_group.h"

namespace velmorant::bluetooth {

using platform::bluetooth::BluetoothApi;
using platform::bluetooth::DeviceRecord;

struct Device {
  std::string id;       // 12 upper-case hex digits, most significant byte first
  std::string address;  // "AA:BB:CC:DD:EE:FF"
  std::string name;     // "(unnamed)" when the device gave none
  bool connected = false;
  bool paired = false;
  bool remembered = false;
  bool isAudio = false;  // major device class 4 (audio/video)
  std::string classHex;  // "0x%06X"
};
void to_json(nlohmann::ordered_json& j, const Device& d);

struct ConnectResult {
  bool ok = false;
  std::string status;  // "connected", "not-paired", "unreachable", "no-audio-profile", "error"
  std::string detail;
};
void to_json(nlohmann::ordered_json& j, const ConnectResult& r);

// An event for the front end: its name and payload.
using Emit = std::function<void(std::string_view name, nlohmann::ordered_json payload)>;

// The audio services switched on after pairing and by ConnectEx, in order:
// Audio Sink, Audio Source, A/V Remote Control, Headset Audio Gateway,
// Handsfree, Headset.
extern const std::vector<std::string> kAudioServices;

std::string macHex(uint64_t address);
std::string macColon(uint64_t address);
Device toDevice(const DeviceRecord& rec);
// The picker's text of a pairing failure code.
std::string classifyPairErr(int code);

class Service {
 public:
  // `api` must outlive the service.
  explicit Service(BluetoothApi& api);
  ~Service();  // waits for a running scan or pairing

  // The known devices (paired, trusted or connected), without a search and
  // without the operation lock. "BlueZ not available: ..." without the stack.
  Result<std::vector<Device>> List();

  // Searches for about 6.4 s under the operation lock, then emits
  // "bluetooth:found" for every device heard or known (`emit` may be null)
  // and caches each record. Blocks.
  Result<std::vector<Device>> Discover(const Emit& emit);

  // Pairs the device `id` (from the cache, else after a search), answering
  // its questions, then enables its audio services (their outcome does not
  // matter). Emits "bluetooth:pair-start" {id} once the device is found and
  // "bluetooth:pair-done" {id, ok[, detail]}. Fails with "device <id> not
  // found in range — put it in pairing mode" or "pairing failed: <detail>
  // (code <n>): <stack's text>". Blocks.
  Status Pair(const std::string& id, const Emit& emit);

  // Enables the audio services of the known device `id`. Problems are
  // results; only a failure to list the known devices is also an error.
  struct Connected {
    ConnectResult result;
    std::optional<Error> err;
  };
  Connected ConnectEx(const std::string& id);

  // Disables the audio services of the known device `id`: ok when at least
  // one was disabled; "device <id> not found (paired list refreshed)",
  // "SetServiceState <uuid16> failed (code <n>): <text>" or "no audio
  // services responded on this device".
  Status Disconnect(const std::string& id);

  // A background scan: "bluetooth:scan-start" (null), the "bluetooth:found"
  // events, then "bluetooth:scan-done" {count} or "bluetooth:scan-error"
  // with the error's text. Returns false, doing nothing, while one runs.
  bool StartScan(Emit emit);
  // A background pairing; a failure is logged, and "bluetooth:device-changed"
  // with the id is emitted at the end in every case.
  void StartPair(std::string id, Emit emit);

  // Ends a running search early, waits for the background scan and pairing,
  // and refuses new ones. Any thread; later calls do nothing.
  void Stop();

 private:
  Result<std::vector<DeviceRecord>> enumerate(bool inquiry);
  Result<DeviceRecord> findDeviceForPairing(const std::string& id);
  Status setServicesLocked(const std::string& id, bool enable);
  Status setServicesByID(const std::string& id, bool enable);
  void ensureAuthRegistered();
  bool authCallback(const platform::bluetooth::AuthRequest& req);

  BluetoothApi& api_;
  std::mutex opLock_;  // searches, pairings, connections, service switches
  std::mutex cacheMu_;
  std::unordered_map<std::string, DeviceRecord> cache_;  // by id; never emptied
  std::mutex pendingMu_;
  std::set<uint64_t> pending_;  // addresses being paired now
  std::once_flag authOnce_;
  std::atomic<bool> scanning_{false};
  util::TaskGroup tasks_;  // last: stopped before the state above goes
};

}  // namespace velmorant::bluetooth

/*
 * Implements the Bluetooth interface without touching a bus: listings and agent registration fail
 * with an error, service switches and pairings with code 31.
 */
#include "internal/platform/bluetooth/bluetooth_fake.h"

namespace velmorant::platform::bluetooth {
namespace {

class Absent final : public BluetoothApi {
 public:
  explicit Absent(std::atomic<int>* finds) : finds_(finds) {}
  Result<std::vector<DeviceRecord>> FindDevices(bool, std::stop_token) override {
    // Counted before the failure is returned, so a test can read how many listings were attempted;
    // a null pointer turns counting off.
    if (finds_) ++*finds_;
    return Fail(Error("BlueZ not available: no system bus"));
  }
  Outcome SetServiceState(const DeviceRecord&, std::string_view, bool) override {
    return {31, "no system bus"};
  }
  Outcome Authenticate(const DeviceRecord&, std::stop_token) override {
    return {31, "no system bus"};
  }
  Status RegisterAuth(AuthCallback) override {
    return Fail(Error("BlueZ not available: no system bus"));
  }

 private:
  std::atomic<int>* finds_;
};

}  // namespace

std::unique_ptr<BluetoothApi> AbsentBlueZ(std::atomic<int>* finds) {
  return std::make_unique<Absent>(finds);
}

}  // namespace velmorant::platform::bluetooth

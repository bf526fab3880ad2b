// A Bluetooth stack for tests of the layers above: one whose daemon is not
// there, so that every listing fails as on a machine without BlueZ.
#pragma once

#include <atomic>
#include <memory>

#include "internal/platform/bluetooth/bluetooth_api.h"

namespace velmorant::platform::bluetooth {

// Every listing fails with "BlueZ not available: no system bus" and counts
// itself in `finds` (when given, it must outlive the object).
std::unique_ptr<BluetoothApi> AbsentBlueZ(std::atomic<int>* finds = nullptr);

}  // namespace velmorant::platform::bluetooth

#include "internal/platform/power/power_fake.h"

namespace velmorant::platform::power {
namespace {

class Absent final : public PowerApi {
 public:
  Status Lock() override { return absent(); }
  Status Suspend() override { return absent(); }
  Status Reboot() override { return absent(); }

 private:
  static Status absent() {
    return Fail(
        Error("org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.login1 was not "
              "provided by any .service files"));
  }
};

}  // namespace

std::unique_ptr<PowerApi> AbsentLogind() { return std::make_unique<Absent>(); }

}  // namespace velmorant::platform::power

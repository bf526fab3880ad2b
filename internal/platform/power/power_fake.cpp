/*
 * Implements the power facility twice without touching the machine: one version fails each call
 * with the same error, the other reports the call's name and succeeds.
 */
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
    // The D-Bus error name leads the text, in the form that power_api.h gives for a machine
    // without logind.
    return Fail(
        Error("org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.login1 was not "
              "provided by any .service files"));
  }
};

class Noted final : public PowerApi {
 public:
  explicit Noted(std::function<void(const std::string&)> note) : note_(std::move(note)) {}
  Status Lock() override { return noted("lock"); }
  Status Suspend() override { return noted("suspend"); }
  Status Reboot() override { return noted("reboot"); }

 private:
  Status noted(const std::string& what) {
    // Calling an empty std::function would throw, so without a callback the call just succeeds.
    if (note_) note_(what);
    return Ok();
  }
  std::function<void(const std::string&)> note_;
};

}  // namespace

std::unique_ptr<PowerApi> AbsentLogind() { return std::make_unique<Absent>(); }

std::unique_ptr<PowerApi> Noting(std::function<void(const std::string&)> note) {
  return std::make_unique<Noted>(std::move(note));
}

}  // namespace velmorant::platform::power

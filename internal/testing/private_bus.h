// Private D-Bus daemons and dbusmock services for tests: each test gets a
// bus of its own (never the machine's), ended with the object.
//
//   bus_ = testing::StartTestBus("DBUS_SYSTEM_BUS_ADDRESS");  // in SetUp
//   if (!bus_ || !testing::StartTestMock(*bus_, "bluez5", "org.bluez", /*system=*/true)) return;
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/testing/child.h"
#include "internal/util/error.h"

namespace velmorant::testing {

class PrivateBus {
 public:
  // Starts `dbus-daemon --session` on a socket of its own and returns once it
  // printed its address. Fails with "dbus-daemon is not installed" when it
  // cannot be run.
  static Result<std::unique_ptr<PrivateBus>> Start();
  ~PrivateBus();  // ends every mock it started, then the daemon

  const std::string& Address() const { return address_; }

  // Starts `/usr/bin/python3 -m dbusmock --template <template>` on this bus
  // (as its system bus when `system`) and waits until it owns `name`.
  // `templ` is a dbusmock template name or the path of a template file.
  // Fails with "python3-dbusmock is not installed" when dbusmock is absent.
  Status StartMock(const std::string& templ, const std::string& name, bool system);

  // Sets the environment `variable` (DBUS_SYSTEM_BUS_ADDRESS or
  // DBUS_SESSION_BUS_ADDRESS) to this bus's address; the bus's end unsets it.
  void Export(const std::string& variable);

 private:
  PrivateBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
  pid_t pid_;
  std::string address_;
  std::vector<pid_t> mocks_;
  std::vector<std::string> exported_;
};

// For a test's SetUp or body: a started bus exported as `variable`. Where
// dbus-daemon is absent the test is skipped, on any other error it fails,
// and the answer is null; the caller returns then.
std::unique_ptr<PrivateBus> StartTestBus(const std::string& variable);
// For a test: StartMock, skipping the test where dbusmock is absent and
// failing it on any other error; false then, and the caller returns.
bool StartTestMock(PrivateBus& bus, const std::string& templ, const std::string& name, bool system);

}  // namespace velmorant::testing

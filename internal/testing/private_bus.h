// Private D-Bus daemons and dbusmock services for tests: each test gets a
// bus of its own (never the machine's), ended with the object.
//
//   auto bus = testing::PrivateBus::Start();
//   if (!bus && testing::ToolAbsent(bus.error())) GTEST_SKIP() << bus.error().message();
//   ASSERT_TRUE(bus) << bus.error().message();
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->Address().c_str(), 1);
//   auto bluez = (*bus)->StartMock("bluez5", "org.bluez", /*system=*/true);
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

 private:
  PrivateBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
  pid_t pid_;
  std::string address_;
  std::vector<pid_t> mocks_;
};

}  // namespace velmorant::testing

#include "internal/platform/service/service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/platform/dbus/dbus.h"
#include "internal/testing/private_bus.h"

namespace velmorant::service {
namespace {

TEST(UserManagerTest, StartsStopsAndReadsAUnit) {
  auto bus = testing::StartTestBus("DBUS_SESSION_BUS_ADDRESS");
  // The template asks for the system bus: the private bus stands in for it
  // and is the session bus of this test too.
  if (!bus || !testing::StartTestMock(*bus, "systemd", "org.freedesktop.systemd1", /*system=*/true))
    return;
  {
    auto c = dbus::Connection::Open(dbus::Bus::Session);
    ASSERT_TRUE(c);
    auto added = (*c)->Invoke({.dest = "org.freedesktop.systemd1",
                               .path = "/org/freedesktop/systemd1",
                               .iface = "org.freedesktop.DBus.Mock",
                               .method = "AddMockUnit",
                               .args = g_variant_new("(s)", "sunshine.service")});
    ASSERT_TRUE(added) << added.error().message;
  }
  auto m = UserManager::Open();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "inactive");
  ASSERT_TRUE((*m)->Start("sunshine.service"));
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "active");
  ASSERT_TRUE((*m)->Stop("sunshine.service"));
  EXPECT_EQ((*m)->ActiveState("sunshine.service").value_or("?"), "inactive");
  EXPECT_FALSE((*m)->Start("other.service")) << "an unknown unit is the manager's error";
}

TEST(UserManagerTest, NoManagerOnTheBus) {
  auto bus = testing::StartTestBus("DBUS_SESSION_BUS_ADDRESS");
  if (!bus) return;
  EXPECT_FALSE(UserManager::Open());
}

}  // namespace
}  // namespace velmorant::service

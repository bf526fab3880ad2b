// The automatic-login routes: the settings programs' order, the display
// managers that keep their own setting, and AccountsService as a dbusmock
// service on a private system bus.
#include "internal/autologin/autologin.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <fstream>

#include "internal/platform/dbus/dbus.h"
#include "internal/testing/private_bus.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/strings.h"

namespace velmorant::autologin {
namespace {

// The object of user id 1000, the same id that enable() passes.
constexpr const char* kUser = "/org/freedesktop/Accounts/User1000";

// `installed` decides which starts succeed and `tried` records each attempt. The GNOME row has
// both programs installed, which shows that the search ends at the first success.
TEST(ConfiguratorTest, SettingsProgramsAreTriedInOrder) {
  using Argv = std::vector<std::string>;
  struct Row {
    const char* name;
    std::set<std::string> installed;
    std::vector<Argv> tried;
    std::string error;
  } rows[] = {
      {"GNOME",
       {"gnome-control-center", "systemsettings"},
       {{"gnome-control-center", "user-accounts"}},
       ""},
      {"KDE",
       {"systemsettings"},
       {{"gnome-control-center", "user-accounts"}, {"systemsettings", "kcm_sddm"}},
       ""},
      {"none",
       {},
       {{"gnome-control-center", "user-accounts"}, {"systemsettings", "kcm_sddm"}},
       "no user-accounts settings program found"},
  };
  for (const auto& r : rows) {
    std::vector<Argv> tried;
    Status st = OpenConfigurator([&](const Argv& argv) -> Result<pid_t> {
      tried.push_back(argv);
      // Only the program's name decides here; its arguments are checked through the comparison of
      // `tried`.
      if (r.installed.count(argv[0])) return pid_t(4242);
      return Fail(Errorf("start {}: not installed", argv[0]));
    });
    EXPECT_EQ(tried, r.tried) << r.name;
    EXPECT_EQ(st ? "" : st.error().message(), r.error) << r.name;
  }
}

// SetUp prepares a private system bus and a display-manager file naming gdm3, but not the accounts
// service. A test that needs the service calls startAccounts() first, which also opens the conn_
// that automaticLogin() depends on.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // D-Bus libraries read this variable for the system bus address, so the tests need not touch
    // the machine's own bus.
    bus_ = testing::StartTestBus("DBUS_SYSTEM_BUS_ADDRESS");
    if (!bus_) return;
    dmFile_ = dir_.Sub("default-display-manager");
    displayManager("/usr/sbin/gdm3");
  }

  // Replaces the file's whole content. The temporary stream closes at the end of the statement, so
  // the text is on disk before enable() reads it. An empty `text` still leaves a file with one
  // blank line, which differs from a missing file.
  void displayManager(const std::string& text) { std::ofstream(dmFile_) << text << "\n"; }
  void startAccounts() {
    if (!testing::StartTestMock(*bus_, VELMORANT_ACCOUNTS_TEMPLATE, "org.freedesktop.Accounts",
                                true))
      return;
    auto c = dbus::Connection::Open(dbus::Bus::System);
    ASSERT_TRUE(c) << c.error().message();
    conn_ = *c;
  }
  // A fixed id keeps the result independent of the user who runs the tests.
  Status enable() { return EnableAutomaticLogin({.displayManagerFile = dmFile_, .uid = 1000}); }
  // Asks the service directly for the property, so the check does not rely on the code under test.
  // A failed call returns false but also records a failure, so a test expecting false cannot pass
  // by accident.
  bool automaticLogin() {
    auto r = conn_->Invoke(
        {.dest = "org.freedesktop.Accounts",
         .path = kUser,
         .iface = "org.freedesktop.DBus.Properties",
         .method = "Get",
         .args = g_variant_new("(ss)", "org.freedesktop.Accounts.User", "AutomaticLogin"),
         .replyType = "(v)"});
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return false;
    GVariant* v = nullptr;
    // The "v" format hands out a new reference to the inner value, which is why it is released
    // below.
    g_variant_get(r->get(), "(v)", &v);
    bool on = g_variant_get_boolean(v);
    g_variant_unref(v);
    return on;
  }

  std::unique_ptr<testing::PrivateBus> bus_;
  std::shared_ptr<dbus::Connection> conn_;
  testing::TempDir dir_;
  std::string dmFile_;
};

TEST_F(AccountsTest, GdmSwitchesAutomaticLoginOnThroughAccountsService) {
  startAccounts();
  // Shows that the setting starts switched off, so the later true must come from enable().
  ASSERT_FALSE(automaticLogin());
  Status st = enable();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(automaticLogin());
}

TEST_F(AccountsTest, RefusalReachesTheCaller) {
  startAccounts();
  // Replaces the mock's SetAutomaticLogin with one that raises a named D-Bus error. It takes one
  // boolean ("b") and returns nothing, as its empty output signature says.
  auto r =
      conn_->Invoke({.dest = "org.freedesktop.Accounts",
                     .path = kUser,
                     .iface = "org.freedesktop.DBus.Mock",
                     .method = "AddMethod",
                     .args = g_variant_new(
                         "(sssss)", "org.freedesktop.Accounts.User", "SetAutomaticLogin", "b", "",
                         "raise dbus.exceptions.DBusException('Not authorized', "
                         "name='org.freedesktop.Accounts.Error.PermissionDenied')")});
  ASSERT_TRUE(r) << r.error().message;
  Status st = enable();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "org.freedesktop.Accounts.Error.PermissionDenied: Not authorized");
  // The replaced method only raises, so the property must still be off.
  EXPECT_FALSE(automaticLogin());
}

// The bus runs without the service, and the file still names gdm3, so the call gets past the
// display-manager check and fails at the service. conn_ is null here, so automaticLogin() must not
// be used.
TEST_F(AccountsTest, WithoutAccountsServiceTheCallFailsSo) {
  Status st = enable();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("AccountsService not available: "))
      << st.error().message();
}

// AccountsService's setting is read by gdm only: every other display manager
// gets its own file and key, or a refusal that names it, and AccountsService
// is never asked (its success would change nothing).
TEST_F(AccountsTest, DisplayManagersOtherThanGdmAreNamedAndNeverReachAccountsService) {
  startAccounts();
  // "@" in `where` stands for the user's name, which is only known at run time and is filled in
  // inside the loop.
  struct Row {
    const char* file;
    const char* where;
  } rows[] = {
      {"/usr/sbin/lightdm", "[Seat:*] section of /etc/lightdm/lightdm.conf"},
      {"/usr/bin/sddm", "[Autologin] section of /etc/sddm.conf"},
      {"/usr/sbin/lxdm", "autologin=@ in the [base] section of /etc/lxdm/lxdm.conf"},
      {"/usr/sbin/nodm", "NODM_USER=@ in /etc/default/nodm"},
      {"/usr/sbin/greetd", "[initial_session] section of /etc/greetd/config.toml"},
      {"/usr/bin/slim", "default_user @ and auto_login yes in /etc/slim.conf"},
      {"/usr/bin/xdm", "automatic logon is not supported for the display manager xdm"},
      {"/usr/bin/ly", "automatic logon is not supported for the display manager ly"},
      {"", "names no display manager"},
  };
  const passwd* pw = ::getpwuid(1000);
  // Where the machine has no user 1000, the message is expected to carry the number itself.
  const std::string user = pw ? pw->pw_name : "1000";
  for (const auto& r : rows) {
    // The file is read again on every enable(), so one running service serves all rows.
    displayManager(r.file);
    Status st = enable();
    ASSERT_FALSE(st) << r.file;
    std::string where = strutil::ReplaceAll(r.where, "@", user);
    // Only the telling part of each message is compared, so the wording around it may change.
    EXPECT_NE(st.error().message().find(where), std::string::npos) << st.error().message();
    EXPECT_FALSE(automaticLogin()) << r.file;  // AccountsService was not asked
  }
}

// The leading blanks are trimmed before the part after the last slash is taken. For a missing file
// the line stays empty, rfind gives npos, and npos + 1 wraps to 0, which yields "".
TEST(DisplayManagerTest, NameIsTheProgramsBaseName) {
  testing::TempDir dir;
  std::ofstream(dir.Sub("dm")) << "  /usr/sbin/gdm3\n";
  EXPECT_EQ(DisplayManager(dir.Sub("dm")), "gdm3");
  EXPECT_EQ(DisplayManager(dir.Sub("missing")), "");
}

}  // namespace
}  // namespace velmorant::autologin

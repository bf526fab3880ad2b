#include "internal/autologin/autologin.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "internal/platform/dbus/dbus.h"
#include "internal/util/strings.h"

namespace velmorant::autologin {
namespace {

constexpr const char* kAccounts = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kUserIface = "org.freedesktop.Accounts.User";

std::string userName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

// Whether a failed call means that nobody answers for the service.
bool unreachable(const dbus::CallError& e) {
  return e.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         e.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         e.name == "org.freedesktop.DBus.Error.NoReply" || e.timedOut;
}

}  // namespace

std::vector<std::vector<std::string>> ConfiguratorCandidates() {
  return {{"gnome-control-center", "user-accounts"}, {"systemsettings", "kcm_sddm"}};
}

Status OpenConfigurator(const StartFn& start) {
  for (const auto& argv : ConfiguratorCandidates())
    if (start(argv)) return Ok();
  return Fail(Error("no user-accounts settings program found"));
}

std::string DisplayManager(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  line = strutil::TrimSpace(line);
  return line.substr(line.rfind('/') + 1);
}

namespace {

// Display managers that read automatic logon from a file of their own: the
// file and the setting to make there ({} is the user's name).
struct OwnSetting {
  const char* name;
  const char* how;
};

constexpr OwnSetting kOwnSettings[] = {
    {"lightdm",
     "lightdm signs in automatically by its own setting: set autologin-user={} in the [Seat:*] "
     "section of /etc/lightdm/lightdm.conf"},
    {"sddm",
     "sddm signs in automatically by its own setting: set User={} in the [Autologin] section of "
     "/etc/sddm.conf"},
    {"lxdm",
     "lxdm signs in automatically by its own setting: set autologin={} in the [base] section of "
     "/etc/lxdm/lxdm.conf"},
    {"nodm",
     "nodm signs in automatically by its own setting: set NODM_ENABLED=true and NODM_USER={} in "
     "/etc/default/nodm"},
    {"greetd",
     "greetd signs in automatically by its own setting: set user = \"{}\" and the session's "
     "command in the [initial_session] section of /etc/greetd/config.toml"},
    {"slim",
     "slim signs in automatically by its own setting: set default_user {} and auto_login yes in "
     "/etc/slim.conf"},
};

}  // namespace

Status EnableAutomaticLogin(const Options& opts) {
  const uid_t uid = opts.uid >= 0 ? uid_t(opts.uid) : ::getuid();
  const std::string dm = DisplayManager(opts.displayManagerFile);
  // Only gdm reads AccountsService's automatic logon: for any other display
  // manager that setting would be a success that changes nothing.
  if (dm != "gdm" && dm != "gdm3") {
    for (const auto& own : kOwnSettings)
      if (dm == own.name) return Fail(Error(fmt::format(fmt::runtime(own.how), userName(uid))));
    if (dm.empty())
      return Fail(Errorf("automatic logon is not supported here: {} names no display manager",
                         opts.displayManagerFile));
    return Fail(Errorf("automatic logon is not supported for the display manager {}", dm));
  }

  auto bus = dbus::Connection::Shared(dbus::Bus::System);
  if (!bus) return Fail(Wrap(bus.error(), "AccountsService not available"));
  auto user = (*bus)->Invoke({.dest = kAccounts,
                              .path = kAccountsPath,
                              .iface = kAccounts,
                              .method = "FindUserById",
                              .args = g_variant_new("(x)", gint64(uid)),
                              .replyType = "(o)"});
  if (!user) {
    if (unreachable(user.error()))
      return Fail(Wrap(user.error().AsError(), "AccountsService not available"));
    return Fail(user.error().AsError());
  }
  const gchar* path = nullptr;
  g_variant_get(user->get(), "(&o)", &path);
  auto set = (*bus)->Invoke({.dest = kAccounts,
                             .path = path,
                             .iface = kUserIface,
                             .method = "SetAutomaticLogin",
                             .args = g_variant_new("(b)", TRUE),
                             // polkit's prompt waits for a person.
                             .timeout = std::chrono::minutes(5),
                             .interactive = true});
  if (!set) return Fail(set.error().AsError());
  return Ok();
}

}  // namespace velmorant::autologin

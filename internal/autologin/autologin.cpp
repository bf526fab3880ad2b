#include "internal/autologin/autologin.h"

#include <fmt/format.h>

#include <fstream>

#include "internal/platform/accounts/accounts.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/util/strings.h"

namespace velmorant::autologin {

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
  // A user id is 32 bits wide: a larger option wraps as the system's type does.
  const int64_t uid = opts.uid >= 0 ? int64_t(uint32_t(opts.uid)) : platform::UserID();
  const std::string dm = DisplayManager(opts.displayManagerFile);
  // Only gdm reads AccountsService's automatic logon: for any other display
  // manager that setting would be a success that changes nothing.
  if (dm != "gdm" && dm != "gdm3") {
    for (const auto& own : kOwnSettings)
      if (dm == own.name)
        return Fail(Error(fmt::format(fmt::runtime(own.how), platform::UserName(uid))));
    if (dm.empty())
      return Fail(Errorf("automatic logon is not supported here: {} names no display manager",
                         opts.displayManagerFile));
    return Fail(Errorf("automatic logon is not supported for the display manager {}", dm));
  }

  return platform::accounts::SetAutomaticLogin(uid);
}

}  // namespace velmorant::autologin

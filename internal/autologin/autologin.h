// Package autologin: the two routes to the session's automatic sign-in, for
// a machine that starts into the console face through shell mode. The
// program never sees a password: it opens the desktop's own user-accounts
// settings, or asks AccountsService to switch automatic login on for the
// current user, where polkit asks for an administrator itself.
//
//   Status st = autologin::OpenConfigurator(start);        // settings program
//   st = autologin::EnableAutomaticLogin({});               // AccountsService
//
// Both block the calling thread (the D-Bus call until polkit's prompt is
// answered); any thread may call them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::autologin {

// What GetAutoLoginStatus answers. This desktop has no sign-in checkbox that
// a system setting hides, so it is never hidden.
struct AutoLoginStatus {
  bool CheckboxHidden = false;  // "checkboxHidden"
};

// Starts one program (argument vector, argv[0] looked up on PATH) without
// waiting for it; gives its process id.
using StartFn = std::function<Result<int>(const std::vector<std::string>&)>;

// The user-accounts settings programs, in the order they are tried.
std::vector<std::vector<std::string>> ConfiguratorCandidates();

// Starts the first of ConfiguratorCandidates that starts; fails with "no
// user-accounts settings program found" when none does.
Status OpenConfigurator(const StartFn& start);

struct Options {
  // The file that names the display manager's program.
  std::string displayManagerFile = "/etc/X11/default-display-manager";
  // The user whose automatic login is switched on; -1: this process's user.
  int64_t uid = -1;
};

// The display manager's name from `file` ("/usr/sbin/gdm3" -> "gdm3"); ""
// when the file is missing or empty.
std::string DisplayManager(const std::string& file);

// Switches automatic login on for the user. Only gdm reads AccountsService's
// setting: with lightdm, sddm, lxdm, nodm, greetd or slim named by the
// display-manager file it fails with the file and key to set, with any other
// (or none) with "automatic logon is not supported for the display manager
// <name>" ("... here: <file> names no display manager"). For gdm it calls
// AccountsService (FindUserById, then User.SetAutomaticLogin(true),
// allowing interactive authorization). Fails with "AccountsService not
// available: <reason>" when the service cannot be reached, or with the
// service's D-Bus error ("<name>: <message>") when it refuses.
Status EnableAutomaticLogin(const Options& opts);

}  // namespace velmorant::autologin

// The machine of the console face in the test build: what the program drives
// when it runs as the session's shell, replaced by fakes that stay in the
// process. "--fake-machine=<folder>" turns them on:
//
//   - two monitors, "HDMI-1" (primary, 1280 × 720) and "DP-1" (1920 × 1080
//     to its right), whose layout the monitor operations really change;
//   - a display watch whose clock stands still: it lists the monitors (and
//     reports a changed layout to the page) once for each line "poll"
//     written into the FIFO <folder>/display-watch;
//   - a sound server with an HDMI output (the default), a USB headset and its
//     microphone; no Bluetooth stack;
//   - one pad in the first slot, pressed by writing button names ("a", "b",
//     "x", "y", "start", "back", "lb", "rb") and directions ("up", "down",
//     "left", "right"), one a line, into the FIFO <folder>/pad: each word is
//     one press, held for one poll;
//   - lock, sleep and restart, and the file manager, that only note what they
//     were asked;
//   - a loopback release host offering v0.20.0, an update that replaces
//     <folder>/velmorant (never this executable), no background update check
//     (the page's CheckForUpdate asks), and a restart that only notes its
//     exit code.
//
// What is noted goes to <folder>/journal, one line each, in order:
// "make-sole <id>", "restore <id>,<id>..." (the monitor layout), "watched
// <id>,<id>..." (the layout as it stood when a round of the display watch
// had ended), "lock", "suspend", "reboot", "show <path>", "open folder
// <path>", "splash", "exit <code>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_options.h"
#include "internal/util/error.h"

namespace velmorant::e2e {

inline constexpr std::string_view kMachineArg = "--fake-machine=";

// Takes the machine argument out of `args` and, with it, sets the options of
// `o` to the fakes above (the launcher already set is wrapped). The folder
// must exist; the FIFOs are made in it. What lives behind the options lasts for
// the whole process.
Status addMachine(app::AppOptions& o, std::vector<std::string>& args);

}  // namespace velmorant::e2e

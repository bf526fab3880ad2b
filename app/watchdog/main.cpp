// velmorant-watchdog: started by the desktop at sign-in (the shell-mode
// autostart entry), it runs the program that "target.txt" beside it names
// with VT_SHELL_MODE=1 and keeps it running (see supervisor.h). The emergency
// key Ctrl+Alt+Shift+F12 works only under X11.
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

#include "app/watchdog/child.h"
#include "app/watchdog/supervisor.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/hotkey/hotkeys.h"
#include "internal/platform/process/process.h"
#include "internal/platform/signin/signin.h"
#include "internal/platform/x11/x11.h"

using namespace velmorant;

namespace {

// Whether the session's display can be reached: the X server that DISPLAY
// names answers, or the Wayland socket is there. A session that names no
// display has none to wait for.
bool displayUp() {
  if (!platform::SessionNamesDisplay()) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x != nullptr && *x != 0) {
    if (auto d = platform::x11::Open(x)) {
      platform::x11::Close(*d);
      return true;
    }
  }
  if (wayland != nullptr && *wayland != 0) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    const std::string sock =
        wayland[0] == '/' ? wayland : std::string(run ? run : "") + "/" + wayland;
    if (hostfs::Exists(sock)) return true;
  }
  return false;
}

}  // namespace

int main() {
  const std::string self = platform::OwnExecutable();
  auto target = watchdog::ReadTarget(self.substr(0, self.rfind('/')));
  if (!target) {
    std::fprintf(stderr, "velmorant-watchdog: %s\n", target.error().message().c_str());
    return 2;
  }
  platform::SetProcessEnv("VT_SHELL_MODE", "1");

  watchdog::Supervisor sup({
      .start = [&] { return watchdog::StartChild({*target}); },
      .leave = []() -> Status {
        auto entry = platform::signin::EntryPath();
        if (!entry) return Fail(entry.error());
        return platform::signin::Unregister(*entry);
      },
      .registered =
          [&self] {
            auto entry = platform::signin::EntryPath();
            return entry && platform::signin::IsRegistered(*entry, self).value_or(false);
          },
      .displayUp = displayUp,
  });

  // The key is grabbed before the program starts, so it works from the
  // program's first moment.
  auto keys = platform::SystemHotkeys();
  std::latch ready(1);
  std::jthread keyThread([&] {
    constexpr int kEmergency = 1;
    Status st = keys->Register(
        kEmergency,
        platform::kModControl | platform::kModAlt | platform::kModShift | platform::kModNoRepeat,
        platform::kVKF12);
    if (!st)
      std::fprintf(stderr, "velmorant-watchdog: no emergency key (Ctrl+Alt+Shift+F12): %s\n",
                   st.error().message().c_str());
    ready.count_down();
    if (st && keys->Next() == kEmergency) sup.Emergency();
  });
  ready.wait();
  int rc = sup.Run();
  keys->PostQuit();
  return rc;
}

// What the program's entry (main.cpp) hands to the window framework and the
// process modes it dispatches to before any window exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/platform/webview/net/http.h"

namespace velmorant {
namespace config {
struct Config;
}
namespace webview {
class Context;
struct SecondInstanceData;
}  // namespace webview
}  // namespace velmorant

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// True when VT_SHELL_MODE holds exactly "1". Read once, by the entry, into
// the application object's shellMode option.
bool shellModeFromEnv();

// The before-close decision (true = the window stays): a requested quit is
// allowed; in shell mode the page is asked to open its power menu
// ("shell:open-power-menu", null); otherwise the window is hidden.
bool beforeClose(const Face& face, webview::Context& ctx, bool shellMode);

// What a second start of the program sent: dropped before Startup (no
// context in `face`); else the window comes to the front (shown, restored,
// raised above others). `f` outlives the tasks it starts (the application
// object's facilities); `s` are the published services, null without them.
void handleSecondInstance(const Face& face, const Facilities& f,
                          const std::shared_ptr<const Services>& s,
                          const webview::SecondInstanceData& data);

// The fallback of the asset server: "/covers/<name>" is the file <name> of
// the covers folder (CoversDir); an empty name, or one holding "..", "/",
// "\" or NUL after percent-decoding, and every other path get 404. Only a
// regular file of the folder itself is served: a link at the name, or a
// covers (or cache) folder that is a link, gets 404 too.
webview::FallbackHandler coversHandler(std::shared_ptr<const config::Config> cfg);

// The update splash process ("--update-splash" and its arguments): its exit
// code, 1 when its window cannot be made (no display).
int runUpdateSplash(const std::vector<std::string>& args);
// Tells a waiting update splash that the page is ready; nothing when none
// waits.
void signalUpdateReady();

// The streaming-host helper ("--sunshine-helper" <request file>), run as
// the user: its exit code (sunshine::RunHelper).
int runSunshineHelper(const std::vector<std::string>& args);
// The root step of the host's installation ("--sunshine-install" <package>
// <sha256>), run through the elevator: its exit code (sunshine::RunInstall).
int runSunshineInstall(const std::vector<std::string>& args);

// The root-only pad rebuild ("--rebuild-pad" <device id>), which the pad
// repair starts elevated: 0 when the USB device was removed and detected
// again, 2 without exactly one id, 1 when the id is refused (not listed as a
// USB pad by this machine's pad inventory: a disk, a keyboard, a hub) or the
// rebuild fails; the reason goes to stderr.
int runRebuildPad(const std::vector<std::string>& args);

// The command-line backup ("--backup" ...) with the settings record and the
// lock id: its exit code.
int runCliBackup(config::Config& cfg, const std::vector<std::string>& args);

}  // namespace velmorant::app

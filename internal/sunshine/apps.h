// The host's application list as this program publishes it: the desktop
// entry of the host's list, then one entry per library game that starts the
// game (through Wine for a Windows program, the desktop's opener for a
// launch address), shows its cover, and tells the program through the
// preparation command that a stream started it. Covers are converted to PNG
// once per name into the art cache and copied into the host by the helper.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/sunshine/host.h"
#include "internal/sunshine/release.h"

namespace velmorant::sunshine {

// One library game to publish (host paths unless said), started the way the
// launcher starts it (GamesToPublish takes launcher::RoadOf's road).
struct SyncGame {
  std::string Name;
  std::string Exe;         // the game's executable, "" when none
  std::string WorkingDir;  // its folder
  std::string WinePrefix;  // the prefix Wine runs it or its client's address in
  // The address the host opens, "" when the game starts by its executable:
  // through Wine's "start" in WinePrefix when UriViaWine (its client is the
  // Windows Steam in the prefix), else through the desktop's opener.
  std::string LaunchURI;
  bool UriViaWine = false;
  std::string Source;  // the installation's store kind
  std::string CoverAbsPath;
  std::string GameID;
  std::string NotifyExe;   // this program's executable
  std::string WindowsExe;  // Windows form of Exe when it is a Windows program ("MZ"), else ""
};

// The covers folder inside the host's configuration folder.
std::string hostCoversDir(const Layout& l);
// The art cache "<data>/cache/sunshine-art-v2" (the older "sunshine-art"
// beside it is deleted); nothing is created.
std::string artCacheDir(const Layout& l);

// Whether a path, address or id can stand in the host's command text: none
// of `"` `'` `\` `$`, a backquote or a line break.
bool safeForCommand(const std::string& s);

// `"<exe>" --stream-launch "<id>"`: both of `exe` and `id` safe for a command.
std::string prepCmd(const std::string& exe, const std::string& id);
// The desktop entry of `current` (first named "Desktop" ignoring case,
// unchanged), else {"name":"Desktop","image-path":"desktop.png"}.
nlohmann::json desktopEntry(const std::vector<nlohmann::json>& current);
// The game's entry: its address opened (`xdg-open "<uri>"`, or with
// UriViaWine `env "WINEPREFIX=<prefix>" wine start "<uri>"`), else a Windows
// program run by Wine in its Windows form (`env "WINEPREFIX=<prefix>" wine
// "C:\…\x.exe"`), else the native program itself. Null when the game has
// neither command nor a name,
// or when a value it would put into a command is not safe (then `refused`
// holds the reason). `image` is the cover's absolute path, "" for none.
nlohmann::json buildEntry(const SyncGame& g, const std::string& image, std::string* refused);
// The PNG "vt_<base>.png" of a cover in `artDir` (converted once per name),
// "" when there is no cover or it cannot be converted.
std::string ensureCoverPNG(const std::string& coverPath, const std::string& artDir);
// The file text: {"env", "apps"} with 4-space indent, members of each
// application in byte order, "<", ">" and "&" as they are, a final line feed.
std::string marshalApps(const std::string& envRaw, const std::vector<nlohmann::json>& apps);

struct StagedApps {
  std::string bytes;   // the new list
  std::string artDir;  // the art cache holding its covers
};
// The staged list from the host's current list and the games. Logs each
// refused game as a warning.
Result<StagedApps> buildApps(const Layout& l, const std::vector<SyncGame>& games, const Emit& emit);

}  // namespace velmorant::sunshine

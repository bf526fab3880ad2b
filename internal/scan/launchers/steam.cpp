// The Steam scanner: the Windows client's folder from the registry and the
// native Linux client's folder in the home folder, each client's library
// list, and one item per appmanifest_*.acf in each library.

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/ids.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {
namespace {

// Steam's own tool that every account has installed; not a game.
constexpr std::string_view kSkippedAppID = "228980";

std::string field(const std::unordered_map<std::string, std::string>& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

int64_t parseAppID(const std::string& s) { return strutil::ParseInt(s).value_or(0); }

// Where the native client may live below the home folder, in the order it is
// looked for: its own folder, the link its installer makes to it, and the
// Flatpak client's folder.
constexpr std::string_view kNativeSteamFolders[] = {
    ".local/share/Steam",
    ".steam/steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
};

// A library path of the native client's list: a host path ("/mnt/games/SL")
// in its Windows form, anything else as written.
std::string nativeLibraryPath(const std::string& listed) {
  if (!listed.starts_with('/')) return listed;
  return platform::Current()->WindowsPath(listed);
}

// The libraries of the client in `steam`: its list, else the client folder
// alone (logged when `logMissing`). Host paths of the native client's list
// come in their Windows form.
std::vector<std::string> steamLibraries(const std::string& steam, bool logMissing) {
  auto listed = readLibraryFolders(winpath::Join(steam, "steamapps", "libraryfolders.vdf"));
  if (!listed) {
    if (logMissing) logging::Warn("read libraryfolders", {{"err", listed.error()}});
    return {steam};
  }
  for (std::string& lib : *listed) lib = nativeLibraryPath(lib);
  return std::move(*listed);
}

// The items of every manifest in `libraries`; false when `ctx` ended first.
// `skipTools` leaves out the compatibility tools (Proton, the Linux runtimes)
// that the native client installs as apps of their own: their folder holds a
// toolmanifest.vdf.
bool scanLibraries(const Context& ctx, const std::vector<std::string>& libraries, bool skipTools,
                   std::vector<ScanItem>& items) {
  const int64_t now = ctx.clock().NowUnix();
  for (const std::string& lib : libraries) {
    auto files = fs::Glob(winpath::Join(lib, "steamapps", "appmanifest_*.acf"));
    if (!files) continue;
    for (const std::string& f : *files) {
      if (ctx.Done()) return false;
      auto it = parseAppManifest(f, lib, now);
      if (!it) continue;
      if (skipTools && fs::Exists(winpath::Join(it->RootPath, "toolmanifest.vdf"))) continue;
      items.push_back(std::move(*it));
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> NativeSteamFolder() {
  auto home = platform::Current()->UserHome();
  if (!home) return std::nullopt;
  for (std::string_view rel : kNativeSteamFolders) {
    const std::string dir = winpath::Join(*home, winpath::FromSlash(rel));
    if (!fs::IsDirectory(dir)) continue;
    auto real = fs::Canonical(dir);
    return real ? *real : dir;
  }
  return std::nullopt;
}

std::vector<std::string> NativeSteamLibraries() {
  auto steam = NativeSteamFolder();
  return steam ? steamLibraries(*steam, false) : std::vector<std::string>{};
}

std::vector<std::string> SteamFolders() {
  std::vector<std::string> out;
  if (auto win = steamInstallPath()) out.push_back(winpath::Clean(*win));
  if (auto native = NativeSteamFolder();
      native && (out.empty() || !winpath::EqualFold(out.front(), *native)))
    out.push_back(*native);
  return out;
}

std::string ProtonPrefix(std::string_view installRoot, std::string_view appid) {
  if (appid.empty() || appid.find_first_of("\\/.") != std::string_view::npos) return "";
  const std::string common = winpath::Dir(winpath::Clean(installRoot));
  const std::string steamapps = winpath::Dir(common);
  if (!winpath::EqualFold(winpath::Base(common), "common") ||
      !winpath::EqualFold(winpath::Base(steamapps), "steamapps"))
    return "";
  std::string pfx = winpath::Join(steamapps, "compatdata", appid, "pfx");
  return fs::IsDirectory(winpath::Join(pfx, "drive_c")) ? pfx : "";
}

Result<std::string> steamInstallPath() {
  const auto& reg = platform::Current()->Registry();
  for (const char* key : {"SOFTWARE\\Valve\\Steam", "SOFTWARE\\WOW6432Node\\Valve\\Steam"}) {
    auto k = reg.OpenKey(platform::Hive::LocalMachine, key);
    if (!k) continue;
    std::string v = regText(*k, "InstallPath");
    if (!v.empty()) return v;
  }
  return Fail(Error("steam not installed"));
}

bool SteamClientPresent() {
  if (auto dir = steamInstallPath(); dir && fs::Exists(winpath::Join(*dir, "steam.exe")))
    return true;
  return NativeSteamFolder().has_value();
}

std::optional<ScanItem> parseAppManifest(std::string_view manifestPath, std::string_view library,
                                         int64_t now) {
  auto text = fs::ReadFile(manifestPath, kLauncherFileLimits);
  if (!text) return std::nullopt;
  auto kv = parseACF(*text);
  std::string appid = field(kv, "appid");
  std::string name = field(kv, "name");
  std::string installdir = field(kv, "installdir");
  if (appid.empty() || name.empty() || installdir.empty()) return std::nullopt;
  if (appid == kSkippedAppID) return std::nullopt;
  if (strutil::Contains(strutil::ToLower(name), "dedicated server")) return std::nullopt;
  const std::string common = winpath::Join(library, "steamapps", "common");
  std::string root = winpath::Join(common, installdir);
  // An installdir that climbs out of the library ("..\..\Windows") would make
  // an unrelated folder an installation that install removal may delete.
  if (winpath::EqualFold(root, common) || !winpath::IsWithin(root, common, {.clean = true}))
    return std::nullopt;
  if (!fs::IsDirectory(root)) return std::nullopt;

  std::string exe = findPrimaryExeLenient(root, name);
  ScanItem it = newItem("steam", name, root, exe, now);
  if (exe.empty()) it.InstallID = util::InstallationID(root);
  it.SourceAppID = appid;
  it.SteamAppID = parseAppID(appid);
  it.LaunchURI = "steam://rungameid/" + appid;
  return it;
}

Result<std::vector<ScanItem>> SteamScanner::Scan(const Context& ctx) {
  std::vector<ScanItem> items;
  auto steam = steamInstallPath();
  if (!steam) {
    logging::Info("steam not found", {{"err", steam.error()}});
  } else if (!scanLibraries(ctx, steamLibraries(*steam, true), false, items)) {
    return items;
  }
  // The native client's games: Linux ones, and Windows ones it runs through
  // Proton in a prefix of their own. A prefix whose Windows Steam is the
  // native client's own folder is not read twice.
  auto native = NativeSteamFolder();
  if (native && !(steam && winpath::EqualFold(winpath::Clean(*steam), *native)))
    (void)scanLibraries(ctx, steamLibraries(*native, true), true, items);  // cancelled: what it has
  return items;
}

}  // namespace velmorant::launchers

// The Steam scanner: the client folder from the registry, its library list,
// and one item per appmanifest_*.acf in each library.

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

}  // namespace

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

std::vector<std::string> NativeSteamFolders() {
  std::vector<std::string> out;
  auto m = platform::Current();
  const std::string home = m->Getenv("HOME");
  if (home.empty() || home[0] != '/') return out;
  for (const char* sub : {"/.local/share/Steam", "/.steam/steam",
                          "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    std::string dir = m->WindowsPath(home + sub);
    if (fs::IsDirectory(dir)) out.push_back(std::move(dir));
  }
  return out;
}

bool SteamClientPresent() {
  if (auto dir = steamInstallPath(); dir && fs::Exists(winpath::Join(*dir, "steam.exe")))
    return true;
  return !NativeSteamFolders().empty();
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
    return items;
  }
  std::vector<std::string> libraries;
  auto listed = readLibraryFolders(winpath::Join(*steam, "steamapps", "libraryfolders.vdf"));
  if (listed) {
    libraries = std::move(*listed);
  } else {
    logging::Warn("read libraryfolders", {{"err", listed.error()}});
    libraries.push_back(*steam);
  }
  const int64_t now = ctx.clock().NowUnix();
  for (const std::string& lib : libraries) {
    auto files = fs::Glob(winpath::Join(lib, "steamapps", "appmanifest_*.acf"));
    if (!files) continue;
    for (const std::string& f : *files) {
      if (ctx.Done()) return items;
      if (auto it = parseAppManifest(f, lib, now)) items.push_back(std::move(*it));
    }
  }
  return items;
}

}  // namespace velmorant::launchers

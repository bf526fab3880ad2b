// The Steam scanner and the places it reads: the Windows client's folder from
// the registry and the native Linux clients' folders in the home folder, each
// client's library list, and one item per appmanifest_*.acf in each library.

#include <algorithm>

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
std::string nativeLibraryPath(const platform::Machine& machine, const std::string& listed) {
  if (!listed.starts_with('/')) return listed;
  return machine.WindowsPath(listed);
}

// The libraries of the client in `steam`: its list, else the client folder
// alone (logged when `logMissing`). Host paths of the native client's list
// come in their Windows form.
std::vector<std::string> steamLibraries(const platform::Machine& machine, const std::string& steam,
                                        bool logMissing) {
  auto listed = readLibraryFolders(winpath::Join(steam, kSteamApps, "libraryfolders.vdf"));
  if (!listed) {
    if (logMissing) logging::Warn("read libraryfolders", {{"err", listed.error()}});
    return {steam};
  }
  for (std::string& lib : *listed) lib = nativeLibraryPath(machine, lib);
  return std::move(*listed);
}

// Steam's own runtimes and compatibility tools that a native client installs
// as apps of their own: the Steam Linux Runtimes (1.0 scout, 2.0 soldier, 3.0
// sniper), the Proton builds (Experimental, Hotfix, 3.7 to 9.0) and the two
// anti-cheat runtimes, several of which carry no toolmanifest.vdf. Builds not
// listed here are known by their names (IsSteamTool).
constexpr std::string_view kToolAppIDs[] = {
    "1070560", "1391110", "1628350",  // Linux runtimes
    "1493710", "2180100",             // Proton Experimental, Hotfix
    "858280",  "930400",  "961940",  "1054830", "1113280", "1245040",  // Proton 3.7 - 5.13
    "1580130", "1887720", "2348590", "2805730",                        // Proton 6.3 - 9.0
    "1826330", "1161040",                                              // EasyAntiCheat, BattlEye
};

// The items of every manifest in `libraries`; false when `ctx` ended first.
// The native client's libraries leave out its compatibility tools: their
// app id or name says so, or their folder holds a toolmanifest.vdf.
bool scanLibraries(const Context& ctx, const std::vector<SteamLibrary>& libraries,
                   std::vector<ScanItem>& items) {
  const int64_t now = ctx.clock().NowUnix();
  for (const SteamLibrary& lib : libraries) {
    auto files = fs::Glob(winpath::Join(lib.path, kSteamApps, "appmanifest_*.acf"));
    if (!files) continue;
    const bool skipTools = lib.client == domain::GameClient::NativeSteam;
    for (const std::string& f : *files) {
      if (ctx.Done()) return false;
      auto it = parseAppManifest(f, lib.path, now);
      if (!it) continue;
      if (skipTools && (IsSteamTool(it->SourceAppID, it->Name) ||
                        fs::Exists(winpath::Join(it->RootPath, "toolmanifest.vdf"))))
        continue;
      items.push_back(std::move(*it));
    }
  }
  return true;
}

// Every native client folder that is a folder, links resolved, each once.
std::vector<std::string> nativeSteamFolders(const platform::Machine& machine) {
  std::vector<std::string> out;
  auto home = machine.UserHome();
  if (!home) return out;
  for (std::string_view rel : kNativeSteamFolders) {
    const std::string dir = winpath::Join(*home, winpath::FromSlash(rel));
    if (!fs::IsDirectory(dir)) continue;
    auto real = fs::Canonical(dir);
    std::string folder = real ? *real : dir;
    if (std::none_of(out.begin(), out.end(),
                     [&](const std::string& f) { return winpath::EqualFold(f, folder); }))
      out.push_back(std::move(folder));
  }
  return out;
}

// The app ids under `library`'s compatdata folder whose prefix holds drive_c.
std::vector<std::string> listedPrefixes(const std::string& library) {
  std::vector<std::string> out;
  const std::string compat = winpath::Join(library, kSteamApps, kCompatData);
  auto entries = fs::ReadDir(compat);
  if (!entries) return out;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir && !e.isSymlink) continue;
    if (fs::IsDirectory(winpath::Join(compat, e.name, kProtonPfx, "drive_c")))
      out.push_back(e.name);
  }
  return out;
}

}  // namespace

SteamPlaces SteamPlaces::Read(const platform::Machine& machine, bool logUnreadableList) {
  SteamPlaces p;
  std::vector<std::string> hostKeys;
  auto add = [&](std::string path, domain::GameClient client) {
    auto host = fs::Canonical(path);
    std::string key = winpath::Key(host ? *host : path);
    if (std::find(hostKeys.begin(), hostKeys.end(), key) != hostKeys.end()) return;
    hostKeys.push_back(std::move(key));
    std::vector<std::string> prefixes = listedPrefixes(path);
    p.libraries_.push_back({std::move(path), client, std::move(prefixes)});
  };
  if (auto win = steamInstallPath(machine)) {
    p.windowsFolder_ = winpath::Clean(*win);
    p.windowsClient_ = fs::Exists(winpath::Join(p.windowsFolder_, "steam.exe"));
    for (std::string& lib : steamLibraries(machine, p.windowsFolder_, logUnreadableList))
      add(std::move(lib), domain::GameClient::PrefixSteam);
  }
  // A prefix whose Windows Steam is a native client's own folder does not
  // make that folder a native client twice.
  for (std::string& native : nativeSteamFolders(machine)) {
    if (!p.windowsFolder_.empty() && winpath::EqualFold(p.windowsFolder_, native)) continue;
    for (std::string& lib : steamLibraries(machine, native, false))
      add(std::move(lib), domain::GameClient::NativeSteam);
    p.nativeFolders_.push_back(std::move(native));
  }
  p.machinePrefix_ = machine.WindowsPath(machine.Prefix());
  return p;
}

const SteamLibrary* SteamPlaces::LibraryOf(std::string_view installRoot) const {
  for (const SteamLibrary& lib : libraries_)
    if (winpath::IsWithin(installRoot, winpath::Join(lib.path, kSteamApps, kSteamCommon),
                          {.self = false, .clean = true}))
      return &lib;
  return nullptr;
}

std::string SteamPlaces::ProtonPrefixOf(std::string_view installRoot,
                                        std::string_view appid) const {
  const SteamLibrary* lib = LibraryOf(installRoot);
  if (!lib || appid.empty() ||
      !std::binary_search(lib->prefixes.begin(), lib->prefixes.end(), appid))
    return "";
  return winpath::Join(lib->path, kSteamApps, kCompatData, appid, kProtonPfx);
}

void SteamPlaces::Annotate(domain::Installation& inst) const {
  inst.Client = domain::GameClient::None;
  inst.Prefix = machinePrefix_;
  if (inst.Source != domain::SourceSteam) return;
  const SteamLibrary* lib = LibraryOf(inst.RootPath);
  if (!lib) {
    // A native client's shortcut (the scanner gives it the client's address
    // of its id): a Linux program, or one run in its Proton prefix.
    if (inst.SourceAppID.empty() || inst.LaunchURI != ShortcutLaunchURI(inst.SourceAppID)) return;
    inst.Client = domain::GameClient::NativeSteam;
    inst.Prefix.clear();
    for (const SteamLibrary& l : libraries_) {
      if (l.client != domain::GameClient::NativeSteam ||
          !std::binary_search(l.prefixes.begin(), l.prefixes.end(), inst.SourceAppID))
        continue;
      inst.Prefix = winpath::Join(l.path, kSteamApps, kCompatData, inst.SourceAppID, kProtonPfx);
      break;
    }
    return;
  }
  inst.Client = lib->client;
  if (lib->client == domain::GameClient::NativeSteam)
    inst.Prefix = ProtonPrefixOf(inst.RootPath, inst.SourceAppID);
}

void SteamPlaces::Annotate(std::vector<domain::Installation>& insts) const {
  for (domain::Installation& inst : insts) Annotate(inst);
}

bool IsSteamTool(std::string_view appid, std::string_view name) {
  if (std::find(std::begin(kToolAppIDs), std::end(kToolAppIDs), appid) != std::end(kToolAppIDs))
    return true;
  if (name.starts_with("Steam Linux Runtime")) return true;
  if (!name.starts_with("Proton ")) return false;
  // "Proton 8.0", "Proton Experimental", "Proton Hotfix", "Proton BattlEye Runtime".
  const std::string_view rest = name.substr(7);
  return (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') || rest == "Experimental" ||
         rest == "Hotfix" || rest.ends_with(" Runtime");
}

std::optional<std::string> NativeSteamFolder(const platform::Machine& machine) {
  std::vector<std::string> all = nativeSteamFolders(machine);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<std::string> NativeSteamLibraries(const platform::Machine& machine) {
  std::vector<std::string> out;
  const SteamPlaces places = SteamPlaces::Read(machine);
  for (const SteamLibrary& lib : places.Libraries())
    if (lib.client == domain::GameClient::NativeSteam) out.push_back(lib.path);
  return out;
}

std::vector<std::string> SteamFolders(const platform::Machine& machine) {
  std::vector<std::string> out;
  if (auto win = steamInstallPath(machine)) out.push_back(winpath::Clean(*win));
  for (std::string& native : nativeSteamFolders(machine))
    if (std::none_of(out.begin(), out.end(),
                     [&](const std::string& f) { return winpath::EqualFold(f, native); }))
      out.push_back(std::move(native));
  return out;
}

std::string ProtonPrefix(std::string_view installRoot, std::string_view appid) {
  if (appid.empty() || appid.find_first_of("\\/.") != std::string_view::npos) return "";
  const std::string common = winpath::Dir(winpath::Clean(installRoot));
  const std::string steamapps = winpath::Dir(common);
  if (!winpath::EqualFold(winpath::Base(common), kSteamCommon) ||
      !winpath::EqualFold(winpath::Base(steamapps), kSteamApps))
    return "";
  std::string pfx = winpath::Join(steamapps, kCompatData, appid, kProtonPfx);
  return fs::IsDirectory(winpath::Join(pfx, "drive_c")) ? pfx : "";
}

std::optional<ProtonPath> SplitProtonPath(std::string_view path) {
  const std::string clean = winpath::Clean(path);
  const std::vector<std::string> elems = winpath::Split(clean);
  for (size_t i = elems.size(); i >= 4; --i) {
    const size_t at = i - 4;  // steamapps, compatdata, <id>, pfx
    if (!winpath::EqualFold(elems[at], kSteamApps) ||
        !winpath::EqualFold(elems[at + 1], kCompatData) ||
        !winpath::EqualFold(elems[at + 3], kProtonPfx))
      continue;
    // The prefix is the cleaned path up to its pfx element; the rest is below it.
    std::string prefix = clean;
    for (size_t n = elems.size(); n > i; --n) prefix = winpath::Dir(prefix);
    std::string rel;
    for (size_t k = i; k < elems.size(); ++k)
      rel = rel.empty() ? elems[k] : winpath::Join(rel, elems[k]);
    return ProtonPath{std::move(prefix), std::move(rel)};
  }
  return std::nullopt;
}

Result<std::string> steamInstallPath(const platform::Machine& machine) {
  const auto& reg = machine.Registry();
  for (const char* key : {"SOFTWARE\\Valve\\Steam", "SOFTWARE\\WOW6432Node\\Valve\\Steam"}) {
    auto k = reg.OpenKey(platform::Hive::LocalMachine, key);
    if (!k) continue;
    std::string v = regText(*k, "InstallPath");
    if (!v.empty()) return v;
  }
  return Fail(Error("steam not installed"));
}

bool SteamClientPresent(const platform::Machine& machine) {
  if (auto dir = steamInstallPath(machine); dir && fs::Exists(winpath::Join(*dir, "steam.exe")))
    return true;
  return !nativeSteamFolders(machine).empty();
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

Result<std::vector<ScanItem>> SteamScanner::Scan(const Context& ctx,
                                                 const platform::Machine& machine) {
  std::vector<ScanItem> items;
  if (auto steam = steamInstallPath(machine); !steam)
    logging::Info("steam not found", {{"err", steam.error()}});
  // The Windows client's games, then the native clients': Linux ones, and
  // Windows ones they run through Proton in a prefix of their own.
  const SteamPlaces places = SteamPlaces::Read(machine, true);
  if (!scanLibraries(ctx, places.Libraries(), items)) return items;  // cancelled: what it has
  // The non-Steam games the user added to a native client.
  for (const std::string& native : places.NativeFolders()) {
    if (ctx.Done()) break;
    for (ScanItem& it : scanShortcuts(machine, native, ctx.clock().NowUnix()))
      items.push_back(std::move(it));
  }
  return items;
}

}  // namespace velmorant::launchers

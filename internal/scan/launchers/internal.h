// Helpers shared by the scanners of package launchers, and the pieces their
// tests look at directly. Not for use outside this package.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/registry.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/util/error.h"

namespace velmorant::launchers {

// How the launchers' own files (manifests, library lists) are read: through
// links (launchers keep libraries on other drives), at most 16 MiB.
inline constexpr fs::ReadLimits kLauncherFileLimits{.maxBytes = int64_t(16) << 20,
                                                    .followLink = true};

// ---- Steam -------------------------------------------------------------------

// The Steam client's folder: "InstallPath" of the machine's HKLM
// SOFTWARE\Valve\Steam, then of its WOW6432Node twin; fails with "steam not
// installed".
Result<std::string> steamInstallPath(const platform::Machine& machine);

// The library folders of a libraryfolders.vdf text: the quoted value after
// every `"path"`, with doubled backslashes made single. Pure.
std::vector<std::string> parseLibraryFolders(std::string_view text);

// parseLibraryFolders of the file at `path`; fails with the read error, and
// with "<path>: not a whole text key-value file (cut short or binary)" when
// the text holds a NUL byte, an unclosed quote or unpaired braces.
Result<std::vector<std::string>> readLibraryFolders(std::string_view path);

// Flat key/value table of a Steam manifest text: every line `"key" "value"`,
// key lower-cased, doubled backslashes made single, later keys win. Pure.
std::unordered_map<std::string, std::string> parseACF(std::string_view text);

// The installed title described by the manifest at `manifestPath` found in
// `library`, or nothing when it is unreadable, incomplete, skipped or its
// folder is missing. `now` becomes LastSeenAt.
std::optional<ScanItem> parseAppManifest(std::string_view manifestPath, std::string_view library,
                                         int64_t now);

// One non-Steam game of a native client's shortcuts.vdf.
struct SteamShortcut {
  std::string AppID;     // the shortcut's id as an unsigned number, as compatdata names it
  std::string Name;      // "AppName"
  std::string Exe;       // "Exe", quotes removed (a host path)
  std::string StartDir;  // "StartDir", quotes removed
};

// The shortcuts of a binary shortcuts.vdf text that have an id, a name and an
// executable, in file order; none when the text is cut short or holds a value
// type the client never writes. Pure.
std::vector<SteamShortcut> parseShortcuts(std::string_view text);

// The items of every userdata\<account>\config\shortcuts.vdf of the client in
// `steamFolder`: Source "steam", SourceAppID the shortcut's id, no Steam app
// id, the client's address of the shortcut; host paths of the file in their
// Windows form on `machine`. Reads the file system.
std::vector<ScanItem> scanShortcuts(const platform::Machine& machine,
                                    const std::string& steamFolder, int64_t now);

// ---- Uninstall lists (EA, Battle.net) ----------------------------------------

struct uninstallEntry {
  std::string DisplayName;
  std::string Publisher;
  std::string InstallLocation;
  std::string UninstallString;
  std::string DisplayIcon;
};

// The entries with a DisplayName of the machine's HKLM, HKLM WOW6432Node and
// HKCU ...\CurrentVersion\Uninstall, in that order; an empty InstallLocation
// is taken from the folder of DisplayIcon (before its first comma, unquoted).
std::vector<uninstallEntry> readUninstallEntries(const platform::Machine& machine);

// The folder of a DisplayIcon value ("\"C:\G\x.exe\",0" -> "C:\G"); "" for "".
std::string installLocationFromIcon(std::string_view displayIcon);

// ---- Epic Games ----------------------------------------------------------------

struct epicManifest {
  std::string DisplayName;
  std::string InstallLocation;
  std::string LaunchExecutable;
  std::string CatalogNamespace;
  std::string CatalogItemId;
  std::string AppName;
  std::string MainGameAppName;
  bool BIsApplication = false;
  std::vector<std::string> AppCategories;
};

// Decodes one *.item file; fails on malformed JSON or wrong field types.
Result<epicManifest> decodeEpicManifest(std::string_view text);
bool isAddon(const epicManifest& m);
int scoreMain(const epicManifest& m);
// The launcher URI of a manifest, or "" when one of its three ids is empty.
std::string epicLaunchURI(const epicManifest& m);
// `s` escaped as a URL path segment (RFC 3986 pchar minus "!'()*,;").
std::string escapePathSegment(std::string_view s);

// ---- Common ------------------------------------------------------------------

// A text value of an open registry key: String or ExpandString (unexpanded);
// "" when missing or of another type.
std::string regText(const platform::RegKey& key, std::string_view name);

// Calls `fn(name, key)` for each sub-key of the machine's HKLM keys in order
// (keys that do not open are passed over), testing `ctx` before each; false
// when it was cancelled.
bool forEachSubKey(const platform::Machine& machine, std::initializer_list<std::string_view> keys,
                   const Context& ctx,
                   const std::function<void(const std::string&, const platform::RegKey&)>& fn);

// An item of `source` with the executable's size, its installation id and
// `now`; the caller fills the rest.
ScanItem newItem(std::string_view source, std::string name, std::string root, std::string exe,
                 int64_t now);

// Whether the uninstall entry belongs to a store client itself rather than a
// game: its folder or the chosen executable's folder is a client folder, or
// the executable is a client's.
bool isStoreClientInstall(std::string_view root, std::string_view exe);

}  // namespace velmorant::launchers

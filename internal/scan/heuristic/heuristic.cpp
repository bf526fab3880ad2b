/*
 * Walks the well-known folders of each fixed drive and turns their direct sub-folders into
 * "standalone" items. A candidate passes a chain of filters that starts with its name and ends
 * with its executable, so that the costly tree search runs only for folders nothing else has ruled
 * out. The two sets of known paths are filled by the constructor and only read by Scan. Names and
 * paths are lower-cased before a look-up, so the name tables must hold lower-case entries.
 */
#include "internal/scan/heuristic/heuristic.h"

#include <array>

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::heuristic {
namespace {

// These are joined to a drive root rather than compared, so they keep their usual letter case.
// Their order is the order of the results within a drive.
constexpr std::array<std::string_view, 8> kWellKnownFolders = {
    "Games",        "SteamLibrary",  "GOG Games",  "Epic Games",
    "Origin Games", "Ubisoft Games", "Battle.net", "XboxGames"};

// Client, save, mod, backup and emulator folders that are never a game.
constexpr std::array<std::string_view, 26> kSkippedNames = {"steam",
                                                            "steamlibrary",
                                                            "galaxyclient",
                                                            "gog galaxy",
                                                            "epic games launcher",
                                                            "epicgameslauncher",
                                                            "ubisoft connect",
                                                            "ubisoft game launcher",
                                                            "ea desktop",
                                                            "ea",
                                                            "battle.net",
                                                            "riot games",
                                                            "riot client",
                                                            "curseforge",
                                                            "curseforge windows",
                                                            "overwolf",
                                                            "launchbox",
                                                            "mods",
                                                            "saves",
                                                            "savegame",
                                                            "gamesave",
                                                            "backup",
                                                            "backups",
                                                            "psp",
                                                            "emulators",
                                                            "emulator"};

// Matched against the start of the lower-cased name, so "trainer" also refuses "Trainer Pack".
constexpr std::array<std::string_view, 4> kSkippedPrefixes = {"nitrox_", "darkbot", "trainer",
                                                              "savescummer"};

constexpr std::array<std::string_view, 10> kIgnoredNames = {"system volume information",
                                                            "$recycle.bin",
                                                            "windows",
                                                            "tmp",
                                                            "temp",
                                                            "node_modules",
                                                            "msdownld.tmp",
                                                            "config",
                                                            "music",
                                                            "assets"};

constexpr std::array<std::string_view, 6> kPreferredDirs = {
    "binaries", "binaries\\win64", "bin", "bin64", "x64", "binaries\\retail"};

// The executable search does not enter these folders: a program below "Redist" is not found even
// when it is the only one.
constexpr std::array<std::string_view, 8> kSkippedDirs = {
    "engine", "redist", "directx", "dxsetup", "support", "vcredist", "vc_redist", "_commonredist"};

// Parts of file names that cost 10 points instead of ruling the file out. "qsetup.exe" of 2 MiB
// ends at 0 + 5 - 10 = -5 and is refused, while a 20 MiB "Qgame-setup.exe" scores high enough to
// pass.
constexpr std::array<std::string_view, 13> kPenaltyWords = {
    "unins",       "vc_redist", "vcredist", "setup", "installer",     "crashreport", "crashsender",
    "errorreport", "directx",   "dotnetfx", "physx", "easyanticheat", "battleye"};

// Compares whole strings exactly, so the caller must pass `s` already lower-cased.
template <class Table>
bool inTable(const Table& t, std::string_view s) {
  for (std::string_view e : t)
    if (e == s) return true;
  return false;
}

// The name tests (1 to 3) that run before anything looks inside the folder.
bool passesNameTests(const std::string& name) {
  if (isIgnoredDir(name)) return false;
  std::string lower = strutil::ToLower(name);
  // "SteamLibrary" is itself a well-known folder. Without this test its "steamapps" sub-folder,
  // searched through its whole tree, could be reported as one game.
  if (lower == "steamapps") return false;
  if (inTable(kSkippedNames, lower)) return false;
  for (std::string_view p : kSkippedPrefixes)
    if (strutil::HasPrefix(lower, p)) return false;
  return true;
}

}  // namespace

Scanner::Scanner(const std::vector<std::string>& knownExes,
                 const std::vector<std::string>& knownRoots) {
  // The parameters hide the members of the same name, hence `this->`. Executables are only
  // lower-cased, so their separators must already match those of a found path; roots go through
  // winpath::Key, which makes "d:\games\KNOWN ROOT\" equal to "D:\Games\Known Root".
  for (const std::string& e : knownExes) this->knownExes.insert(strutil::ToLower(e));
  for (const std::string& r : knownRoots) this->knownRoots.insert(winpath::Key(r));
}

std::vector<std::string> fixedDrives(const platform::Machine& machine) {
  return launchers::windowsFixedDrives(machine);
}

bool isIgnoredDir(std::string_view name) {
  // The two prefixes have no letter case, so they are tested on the name as given; the table needs
  // the lower-cased form.
  if (strutil::HasPrefix(name, "$") || strutil::HasPrefix(name, ".")) return true;
  return inTable(kIgnoredNames, strutil::ToLower(name));
}

// Decides by the client programs found in the folder or its "bin", not by the folder's name, so
// each call reads the disk.
bool isLauncherDir(std::string_view path) { return launchers::IsStoreClientDir(path); }

std::string findExeInRoot(std::string_view dir, std::string_view nameHint) {
  // Built once, on the first call. The last value is the lowest accepted score: -4 passes and -5
  // gives an empty path.
  static const launchers::ExeRules rules{kSkippedDirs, kPreferredDirs, kPenaltyWords, -4};
  return launchers::ScoredExeChoice(dir, nameHint, rules);
}

Result<std::vector<launchers::ScanItem>> Scanner::Scan(const Context& ctx,
                                                       const platform::Machine& machine) const {
  std::vector<launchers::ScanItem> items;
  // Read once, so that all items of a scan carry the same time.
  const int64_t now = ctx.clock().NowUnix();
  for (const std::string& drive : fixedDrives(machine)) {
    for (std::string_view wellKnown : kWellKnownFolders) {
      // A cancelled scan is not an error: the items found so far are returned as a normal result.
      if (ctx.Done()) return items;
      const std::string folder = winpath::Join(drive, wellKnown);
      if (!fs::IsDirectory(folder)) continue;
      auto entries = fs::ReadDir(folder);
      // A folder that cannot be listed is passed over, so the remaining folders and drives are
      // still scanned.
      if (!entries) continue;
      for (const fs::FileInfo& e : *entries) {
        if (!e.isDir || !passesNameTests(e.name)) continue;
        std::string path = winpath::Join(folder, e.name);
        if (isLauncherDir(path)) continue;
        // Tested before the executable search, because that search walks the candidate's whole
        // tree.
        if (knownRoots.contains(winpath::Key(path))) continue;
        std::string exe = findExeInRoot(path, e.name);
        if (exe.empty()) continue;
        // This can only be tested once the executable is chosen. It catches a game that a launcher
        // reported under a different root.
        if (knownExes.contains(strutil::ToLower(exe))) continue;
        // When the best choice is a client program the whole folder is dropped; the next best
        // executable is not tried. A folder with "UbisoftConnect.exe" and a smaller
        // "bin\Other.exe" therefore gives no item.
        if (launchers::IsStoreClientExe(winpath::Base(exe))) continue;
        launchers::ScanItem it;
        it.Name = e.name;
        it.Source = "standalone";
        it.RootPath = path;
        it.SizeBytes = launchers::fileSizeOrZero(exe);
        it.InstallID = util::InstallationID(exe);
        // The move comes after the size and the id, which both still read `exe`.
        it.ExePath = std::move(exe);
        it.LastSeenAt = now;
        items.push_back(std::move(it));
      }
    }
  }
  return items;
}

}  // namespace velmorant::heuristic

// Package testing: whole store-client installations written into a
// TestMachine in a few lines — the registry values a client leaves plus the
// game files (executables as sparse files of the given size).
//
//   testing::TestMachine m;
//   m.Drive('d');
//   testing::SteamClient(m, "C:\\Steam", {"C:\\Steam", "D:\\SteamLibrary"});
//   testing::SteamGame(m, "D:\\SteamLibrary", "620", "Portal 2", "Portal 2",
//                      {{"portal2.exe", 20 << 20}});
//   testing::GogGame(m, {.id = "1207", .name = "Foo", .path = "D:\\GOG\\Foo", .exe = "foo.exe"},
//                    {{"foo.exe", 30 << 20}});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/testing/test_machine.h"

namespace velmorant::testing {

// One file of a game folder: path relative to the folder and size in bytes
// (written as a sparse file, so large sizes cost nothing).
struct GameFile {
  std::string rel;
  uint64_t size = 0;
};
using GameFiles = std::vector<GameFile>;

// Writes each file under `root`; an empty list still makes the folder.
void InstallFiles(TestMachine& m, std::string_view root, const GameFiles& files);

// Steam: HKLM SOFTWARE\Valve\Steam "InstallPath" (the WOW6432Node twin when
// `wow64`) and, when `libraries` is not empty, steamapps\libraryfolders.vdf
// listing them in Steam's nested form with every backslash doubled.
void SteamClient(TestMachine& m, std::string_view steamDir,
                 const std::vector<std::string>& libraries, bool wow64 = false);

// A native Linux Steam client in `steamDir` (a folder below the home folder,
// C:\home\tester in a TestMachine): its steamapps folder and, unless
// `libraries` is empty, a libraryfolders.vdf naming their host paths, as the
// Linux client writes them. No registry value.
void NativeSteamClient(TestMachine& m, std::string_view steamDir,
                       const std::vector<std::string>& libraries);

// The user folders of a Proton prefix made for `appid` in `library`:
// steamapps\compatdata\<appid>\pfx\drive_c with the user steamuser.
void ProtonPrefix(TestMachine& m, std::string_view library, std::string_view appid);
// A prefix in use for a while: `folders` folders of other programs ("Vendor
// <n>", each with a settings.ini) in each of the prefix user's
// AppData\Roaming, AppData\Local and Documents.
void ProtonPrefixInUse(TestMachine& m, std::string_view library, std::string_view appid,
                       int folders);

// A non-Steam game the user added to a client.
struct SteamShortcut {
  uint32_t appid = 0;
  std::string name;
  std::string exe;  // Windows form; the file lists its host path
};
// <steamDir>\userdata\<account>\config\shortcuts.vdf in the client's binary
// form: each shortcut with its id, name, quoted executable and start folder,
// a float, a 64-bit value and a tag list.
void SteamShortcuts(TestMachine& m, std::string_view steamDir, std::string_view account,
                    const std::vector<SteamShortcut>& shortcuts);

// A Steam title: <library>\steamapps\appmanifest_<appid>.acf and the files in
// <library>\steamapps\common\<installdir>.
void SteamGame(TestMachine& m, std::string_view library, std::string_view appid,
               std::string_view name, std::string_view installdir, const GameFiles& files);

struct GogEntry {
  std::string key;   // sub-key name; `id` when empty
  std::string id;    // "gameID"
  std::string name;  // "gameName"
  std::string path;  // "path"
  std::string exe;   // "exe" (relative or absolute), may be empty
  bool wow64 = false;
};
// GOG: HKLM SOFTWARE\GOG.com\Games\<key> (or the WOW6432Node twin) and the
// files under `path`.
void GogGame(TestMachine& m, const GogEntry& e, const GameFiles& files);

// Ubisoft: HKLM SOFTWARE\Ubisoft\Launcher\Installs\<id> "InstallDir" (or the
// WOW6432Node twin) and the files under `installDir` (none when `files` is
// empty and `makeDir` is false: a missing folder).
void UbisoftGame(TestMachine& m, std::string_view id, std::string_view installDir,
                 const GameFiles& files, bool wow64 = false, bool makeDir = true);

struct UninstallEntry {
  std::string key;  // sub-key name
  std::string displayName, publisher, installLocation, uninstallString, displayIcon;
  platform::Hive hive = platform::Hive::LocalMachine;
  bool wow64 = false;  // HKLM WOW6432Node list
};
// An uninstall entry (empty values are not written) and the files under
// `filesRoot` (usually the install location).
void Uninstall(TestMachine& m, const UninstallEntry& e, std::string_view filesRoot = "",
               const GameFiles& files = {});

struct EpicItem {
  std::string file;  // manifest file name ("A.item")
  std::string displayName, installLocation, launchExecutable;
  std::string catalogNamespace, catalogItemId, appName, mainGameAppName;
  std::vector<std::string> categories;
};
// An Epic manifest in C:\ProgramData\Epic\EpicGamesLauncher\Data\Manifests
// (the folder under `programData` when given) and the files under its
// install location.
void EpicGame(TestMachine& m, const EpicItem& e, const GameFiles& files,
              std::string_view programData = "C:\\ProgramData");

}  // namespace velmorant::testing

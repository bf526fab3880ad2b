/*
 * Turns short descriptions of installed games into the registry values, manifests and folders that
 * a scan would find, all written through the TestMachine passed in; no state is kept between
 * calls. The store functions build a key or a manifest text, write it, and leave the game folder
 * itself to InstallFiles. The Steam functions meet only in the paths they are given: a library
 * listed by SteamClient gets its titles from SteamGame calls with the same path, and neither
 * checks for the other.
 */
#include "internal/testing/launcher_fixtures.h"

#include <nlohmann/json.hpp>

#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::testing {
namespace {

constexpr platform::Hive kHKLM = platform::Hive::LocalMachine;

// Backslash is the escape character in quoted VDF text, so D:\Games has to be stored as D:\\Games
// to read back unchanged.
std::string doubled(std::string_view s) { return strutil::ReplaceAll(s, "\\", "\\\\"); }

}  // namespace

void InstallFiles(TestMachine& m, std::string_view root, const GameFiles& files) {
  m.Dir(winpath::Clean(root));
  for (const GameFile& f : files) m.SparseFile(winpath::Join(root, f.rel), f.size);
}

namespace {

// A libraryfolders.vdf listing `libraries` as written (backslashes doubled).
void libraryFile(TestMachine& m, std::string_view steamDir,
                 const std::vector<std::string>& libraries) {
  std::string vdf = "\"libraryfolders\"\n{\n";
  // The position in the list becomes the entry's key, starting at "0"; a library listed twice gets
  // two entries.
  for (size_t i = 0; i < libraries.size(); ++i) {
    vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n";
    vdf += "\t\t\"path\"\t\t\"" + doubled(libraries[i]) + "\"\n";
    // The apps block stays empty even when SteamGame adds titles later, so the appmanifest files
    // are the only record of what a library holds.
    vdf += "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n";
  }
  vdf += "}\n";
  m.File(winpath::Join(steamDir, "steamapps", "libraryfolders.vdf"), vdf);
}

}  // namespace

void SteamClient(TestMachine& m, std::string_view steamDir,
                 const std::vector<std::string>& libraries, bool wow64) {
  m.RegString(kHKLM, wow64 ? "SOFTWARE\\WOW6432Node\\Valve\\Steam" : "SOFTWARE\\Valve\\Steam",
              "InstallPath", steamDir);
  m.Dir(winpath::Join(steamDir, "steamapps"));
  // steamDir is not added to the list by itself; a caller that wants the client's own folder
  // listed must name it, as the header's example does.
  if (!libraries.empty()) libraryFile(m, steamDir, libraries);
}

void NativeSteamClient(TestMachine& m, std::string_view steamDir,
                       const std::vector<std::string>& libraries) {
  m.Dir(winpath::Join(steamDir, "steamapps"));
  std::vector<std::string> hostPaths;
  // Paths are translated before the shared writer sees them, so the list holds host paths while
  // steamDir itself stays in Windows form for the TestMachine.
  for (const std::string& lib : libraries) hostPaths.push_back(m.Host(lib));
  if (!hostPaths.empty()) libraryFile(m, steamDir, hostPaths);
}

void ProtonPrefix(TestMachine& m, std::string_view library, std::string_view appid) {
  const std::string pfx = winpath::Join(library, "steamapps", "compatdata", appid, "pfx");
  for (const char* rel :
       {"drive_c\\windows", "drive_c\\users\\steamuser\\AppData\\Roaming",
        "drive_c\\users\\steamuser\\AppData\\Local", "drive_c\\users\\steamuser\\AppData\\LocalLow",
        "drive_c\\users\\steamuser\\Documents"})
    m.Dir(winpath::Join(pfx, rel));
}

void ProtonPrefixInUse(TestMachine& m, std::string_view library, std::string_view appid,
                       int folders) {
  // With folders = 2, each of the three roots gets "Vendor 0" and "Vendor 1", six files in all;
  // zero writes nothing.
  const std::string user = winpath::Join(library, "steamapps", "compatdata", appid, "pfx",
                                         "drive_c", "users", "steamuser");
  for (const char* root : {R"(AppData\Roaming)", R"(AppData\Local)", "Documents"})
    for (int i = 0; i < folders; ++i)
      m.File(winpath::Join(user, root, "Vendor " + std::to_string(i), "settings.ini"), "x");
}

void SteamShortcuts(TestMachine& m, std::string_view steamDir, std::string_view account,
                    const std::vector<SteamShortcut>& shortcuts) {
  std::string out;
  // Writes a field's type byte, name and terminating NUL. The value must be appended directly
  // afterwards, in the width or form that the type calls for.
  auto key = [&](char type, std::string_view k) {
    out.push_back(type);
    out += k;
    out.push_back('\0');
  };
  auto text = [&](std::string_view k, const std::string& v) {
    key('\x01', k);
    out += v;
    out.push_back('\0');
  };
  // Type 0 opens a nested map, which lasts until a matching 0x08 byte; each one opened here needs
  // its own closing byte below.
  key('\x00', "shortcuts");
  for (size_t i = 0; i < shortcuts.size(); ++i) {
    const SteamShortcut& sc = shortcuts[i];
    const std::string exe = m.Host(sc.exe);
    key('\x00', std::to_string(i));
    key('\x02', "appid");
    // Emits the id low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((sc.appid >> (8 * b)) & 0xff));
    text("AppName", sc.name);
    text("Exe", "\"" + exe + "\"");
    // Keeps the text up to the last slash and puts the slash back inside the quotes: /g/foo/a.exe
    // gives "/g/foo/".
    text("StartDir", "\"" + exe.substr(0, exe.rfind('/')) + "/\"");
    key('\x03', "Rating");
    out.append(4, '\0');
    key('\x07', "LastPlayTime64");
    // Numeric values have a fixed width and no terminator, so a reader must step over exactly
    // eight bytes to find the next key.
    out.append(8, '\x01');
    key('\x00', "tags");
    text("0", "favorite");
    // The first 0x08 closes the tags map, the second closes this shortcut.
    out.push_back('\x08');
    out.push_back('\x08');
  }
  // One byte closes the shortcuts map and the other ends the document, so an empty list still
  // gives a complete file.
  out += "\x08\x08";
  m.File(winpath::Join(steamDir, "userdata", account, "config", "shortcuts.vdf"), out);
}

void SteamGame(TestMachine& m, std::string_view library, std::string_view appid,
               std::string_view name, std::string_view installdir, const GameFiles& files) {
  std::string acf = "\"AppState\"\n{\n";
  acf += "\t\"appid\"\t\t\"" + std::string(appid) + "\"\n";
  acf += "\t\"Universe\"\t\t\"1\"\n";
  acf += "\t\"name\"\t\t\"" + std::string(name) + "\"\n";
  acf += "\t\"installdir\"\t\t\"" + doubled(installdir) + "\"\n";
  acf += "}\n";
  m.File(winpath::Join(library, "steamapps", "appmanifest_" + std::string(appid) + ".acf"), acf);
  // The folder on disk uses installdir as given; only the copy inside the manifest has its
  // backslashes doubled.
  InstallFiles(m, winpath::Join(library, "steamapps", "common", installdir), files);
}

void GogGame(TestMachine& m, const GogEntry& e, const GameFiles& files) {
  // With id "1207", no key and wow64 false, the values land in SOFTWARE\GOG.com\Games\1207.
  std::string key = std::string(e.wow64 ? "SOFTWARE\\WOW6432Node\\GOG.com\\Games\\"
                                        : "SOFTWARE\\GOG.com\\Games\\") +
                    (e.key.empty() ? e.id : e.key);
  m.RegString(kHKLM, key, "gameName", e.name);
  m.RegString(kHKLM, key, "path", e.path);
  // An empty exe or id leaves its value out altogether, whereas gameName and path are written even
  // when empty.
  if (!e.exe.empty()) m.RegString(kHKLM, key, "exe", e.exe);
  if (!e.id.empty()) m.RegString(kHKLM, key, "gameID", e.id);
  if (!e.path.empty()) InstallFiles(m, e.path, files);
}

void UbisoftGame(TestMachine& m, std::string_view id, std::string_view installDir,
                 const GameFiles& files, bool wow64, bool makeDir) {
  std::string key = std::string(wow64 ? "SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs\\"
                                      : "SOFTWARE\\Ubisoft\\Launcher\\Installs\\") +
                    std::string(id);
  m.RegString(kHKLM, key, "InstallDir", installDir);
  // A non-empty file list makes the folder even when makeDir is false; the registry value is there
  // in either case.
  if (makeDir || !files.empty()) InstallFiles(m, installDir, files);
}

void Uninstall(TestMachine& m, const UninstallEntry& e, std::string_view filesRoot,
               const GameFiles& files) {
  std::string key =
      std::string(e.wow64 ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                          : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
      e.key;
  // The key is made first so that an entry whose values are all empty still exists.
  m.RegKey(e.hive, key);
  for (auto [name, value] : {std::pair{"DisplayName", &e.displayName},
                             {"Publisher", &e.publisher},
                             {"InstallLocation", &e.installLocation},
                             {"UninstallString", &e.uninstallString},
                             {"DisplayIcon", &e.displayIcon}}) {
    if (!value->empty()) m.RegString(e.hive, key, name, *value);
  }
  // Files given without a filesRoot are ignored; installLocation is not used in its place.
  if (!filesRoot.empty()) InstallFiles(m, filesRoot, files);
}

void EpicGame(TestMachine& m, const EpicItem& e, const GameFiles& files,
              std::string_view programData) {
  // The ordered type keeps fields in insertion order, where plain json would sort them by name.
  // The JSON writer escapes backslashes itself, so paths go in undoubled.
  nlohmann::ordered_json j;
  j["FormatVersion"] = 0;
  j["bIsApplication"] = true;
  j["LaunchExecutable"] = e.launchExecutable;
  j["DisplayName"] = e.displayName;
  j["InstallLocation"] = e.installLocation;
  j["CatalogNamespace"] = e.catalogNamespace;
  j["CatalogItemId"] = e.catalogItemId;
  j["AppName"] = e.appName;
  j["MainGameAppName"] = e.mainGameAppName;
  j["AppCategories"] = e.categories;
  m.File(winpath::Join(programData, "Epic", "EpicGamesLauncher", "Data", "Manifests", e.file),
         j.dump(1, '\t'));
  if (!e.installLocation.empty()) InstallFiles(m, e.installLocation, files);
}

}  // namespace velmorant::testing

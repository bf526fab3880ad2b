// Steam as this machine has it: the Windows Steam in the machine's prefix,
// the native Linux client in each of the folders Linux players have it in,
// every library of either client (each once by its host path), and the Proton
// prefixes under each library's compatdata folder. The Steam scanner, save
// matching, the launcher and the streaming host's command all read these
// facts from one SteamPlaces, read once per task, and the runtime of each
// installation (its client and its prefix) from Annotate.
//
//   const launchers::SteamPlaces steam = launchers::SteamPlaces::Read(machine);
//   for (domain::Installation& inst : insts) steam.Annotate(inst);
//   if (inst.Client == domain::GameClient::NativeSteam) ...  // inst.Prefix: its Proton prefix
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::launchers {

// The folder names of a Steam folder or library: "<library>\steamapps" holds
// the appmanifest_<id>.acf files, "common\<installdir>" the games and
// "compatdata\<id>\pfx" the Proton prefix of game <id>.
inline constexpr std::string_view kSteamApps = "steamapps";
inline constexpr std::string_view kSteamCommon = "common";
inline constexpr std::string_view kCompatData = "compatdata";
inline constexpr std::string_view kProtonPfx = "pfx";
// The Windows user of every Proton prefix.
inline constexpr std::string_view kProtonUser = "steamuser";

// One library of a Steam client.
struct SteamLibrary {
  std::string path;  // Windows form, as its client lists it
  domain::GameClient client = domain::GameClient::None;
  // The app ids under its compatdata folder whose "pfx\drive_c" is a folder,
  // sorted; a Proton prefix of an id not listed here does not exist.
  std::vector<std::string> prefixes;
};

class SteamPlaces {
 public:
  // Reads the machine's registry, the native client folders below its home
  // folder, each client's libraryfolders.vdf and each library's compatdata
  // listing (one listing and a folder check per prefix). Never fails: a
  // missing client or file only means fewer places; `logUnreadableList` (the
  // scanner's) logs "read libraryfolders" for a Windows client whose list
  // cannot be read. Blocking file-system I/O.
  static SteamPlaces Read(const platform::Machine& machine, bool logUnreadableList = false);

  // The Windows client's folder from the registry ("" when none is named),
  // and whether its steam.exe is there.
  const std::string& WindowsFolder() const { return windowsFolder_; }
  bool WindowsClient() const { return windowsClient_; }
  // Every native client folder that is a folder, links resolved, each once,
  // in the order ~/.local/share/Steam, ~/.steam/steam, the Flatpak client's.
  const std::vector<std::string>& NativeFolders() const { return nativeFolders_; }
  // The Windows client's libraries, then the native clients', each library
  // once by its host path (the first client listing it keeps it).
  const std::vector<SteamLibrary>& Libraries() const { return libraries_; }

  // The library whose "steamapps\common" holds `installRoot`, or null.
  const SteamLibrary* LibraryOf(std::string_view installRoot) const;
  // The Proton prefix ("<library>\steamapps\compatdata\<appid>\pfx") of the
  // title `appid` installed in `installRoot`, when the library's listing
  // holds it; else "". Pure.
  std::string ProtonPrefixOf(std::string_view installRoot, std::string_view appid) const;

  // Fills `inst.Client` and `inst.Prefix`: a Steam installation in a
  // library of the Windows client runs in the machine's prefix through it;
  // one in a native library through the native client, in its Proton prefix
  // or (a Linux game) in none; a native client's non-Steam shortcut (a Steam
  // installation outside the libraries with its ShortcutLaunchURI) through
  // that client, in the prefix a native library's compatdata holds for its
  // id or in none; every other installation in the machine's prefix with no
  // client. Pure apart from reading the machine's prefix.
  void Annotate(domain::Installation& inst) const;
  void Annotate(std::vector<domain::Installation>& insts) const;

 private:
  std::string windowsFolder_;
  bool windowsClient_ = false;
  std::vector<std::string> nativeFolders_;
  std::vector<SteamLibrary> libraries_;
  std::string machinePrefix_;  // Windows form
};

// The first of SteamPlaces::NativeFolders, nothing without a client. Reads
// the file system.
std::optional<std::string> NativeSteamFolder(const platform::Machine& machine);

// The native clients' library folders in Windows form (their
// libraryfolders.vdf names host paths), or a client's folder alone when that
// file cannot be read; none without the client. Reads the file system.
std::vector<std::string> NativeSteamLibraries(const platform::Machine& machine);

// Every Steam folder this machine knows, each once: the Windows client's
// "InstallPath" from the registry, then the native clients' folders.
std::vector<std::string> SteamFolders(const platform::Machine& machine);

// The Proton prefix of a Steam title installed in `installRoot`
// ("<library>\steamapps\common\<dir>") with app id `appid`: the library's
// "steamapps\compatdata\<appid>\pfx" when it holds a drive_c folder, else "".
// Reads the file system; a task with many titles asks SteamPlaces instead.
std::string ProtonPrefix(std::string_view installRoot, std::string_view appid);

// The client's address of a non-Steam shortcut with id `appid` (the unsigned
// number compatdata names it by): "steam://rungameid/<appid << 32 | 0x02000000>".
std::string ShortcutLaunchURI(std::string_view appid);

// A path inside a Proton prefix: the prefix
// ("<library>\steamapps\compatdata\<id>\pfx") and the path below it ("" for the
// prefix itself).
struct ProtonPath {
  std::string prefix;
  std::string rel;
};
// `path` split at its Proton prefix (the last "steamapps\compatdata\<id>\pfx"
// in it, any letter case), or nothing for a path outside every prefix. Pure.
std::optional<ProtonPath> SplitProtonPath(std::string_view path);

// Whether a Steam client is on this machine: a Windows Steam in the prefix
// (the folder the registry names holds steam.exe) or a native client folder.
bool SteamClientPresent(const platform::Machine& machine);

// Whether a title of a native client's library is one of Steam's own
// runtimes or compatibility tools rather than a game: its app id is one of
// theirs, or its name is that of a Proton build or runtime, or of a Steam
// Linux Runtime. Pure.
bool IsSteamTool(std::string_view appid, std::string_view name);

}  // namespace velmorant::launchers

// Package platform: the Windows machine the program sees, backed by a
// Wine-style prefix folder on this Linux host.
//
// Drives are <prefix>/dosdevices/<x>: links, the registry is system.reg and
// user.reg (registry.h), the environment is the process environment first and
// then what Wine wrote into the prefix. Paths given to and returned by the
// machine are Windows-form (C:\users\me\Documents) except HostPath's result.
//
//   auto m = platform::Current();                 // built on first use
//   Result<std::string> host = m->HostPath("C:\\Games\\Foo\\save.dat");
//   std::string win = m->WindowsPath("/home/me/Backups");   // "Z:\home\me\Backups"
//   Result<std::string> docs = m->KnownFolder(platform::KnownFolderId::Documents);
//   std::string appdata = m->Getenv("APPDATA");
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/machine/registry.h"
#include "internal/util/error.h"

namespace velmorant::platform {

inline const Error ErrNoDrive = Error::Sentinel("no such drive");
inline const Error ErrNotWindowsPath = Error::Sentinel("not an absolute Windows path");
inline const Error ErrKnownFolderNotFound = Error::Sentinel("known folder not found");
inline const Error ErrNoHome = Error::Sentinel("neither $HOME nor the XDG folder variable is set");

enum class DriveType { Unknown, Fixed, Removable, Network, CDRom };

struct DriveInfo {
  char letter = 0;       // 'C'
  std::string root;      // "C:\"
  std::string hostPath;  // the host folder behind it ("/home/me/.wine/drive_c")
  DriveType type = DriveType::Unknown;
  uint64_t totalBytes = 0;  // from statvfs of the host folder; 0 when unknown
  uint64_t freeBytes = 0;   // available to this user
  std::string label;        // the volume label when known, else ""
  std::string fileSystem;   // the host mount's file-system type ("ext4"), else ""
  // The host file system behind the drive (the device number of its host
  // folder): drives with the same nonzero value are one disk (C: on drive_c
  // and Z: on "/"). 0 when unknown.
  uint64_t disk = 0;
};

enum class KnownFolderId {
  Profile,          // C:\users\<user>
  Documents,        // {FDD39AD0-238F-46AF-ADB4-6C85480369C7}, "Personal"
  SavedGames,       // {4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}
  RoamingAppData,   // "AppData"
  LocalAppData,     // "Local AppData"
  LocalAppDataLow,  // {A520A1A4-1780-4FF6-BD18-167343C5AF16}
  ProgramData,      // HKLM "Common AppData"
  Public,           // C:\users\Public
  PublicDocuments,  // HKLM "Common Documents"
  Desktop,
  Downloads,
  Music,
  Pictures,
  Videos,
  ProgramFiles,     // C:\Program Files
  ProgramFilesX86,  // C:\Program Files (x86)
  Windows,          // C:\windows
};

// The GUID text of a known folder ("4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4",
// no braces) and the reverse (braces and letter case ignored).
std::string KnownFolderGUID(KnownFolderId id);
std::optional<KnownFolderId> KnownFolderFromGUID(std::string_view guid);

struct MachineOptions {
  std::string prefix;  // host folder of the prefix (holds dosdevices/, system.reg, user.reg)
  // When set, replaces the process environment for every lookup (Getenv and
  // the XDG/HOME variables); tests set it so the host's variables never leak in.
  std::optional<std::map<std::string, std::string>> env;
  // When set, replaces the host file system each drive letter lives on
  // (DriveInfo::disk; a letter missing from the map reads as unknown): all of
  // a test's drives are folders of one temporary file system.
  std::optional<std::map<char, uint64_t>> disks;
};

// Immutable once opened: any thread may call any method.
class Machine {
 public:
  // Opens the prefix: reads the drive links and parses the registry files
  // once. Fails with "open machine <prefix>: ..." only when the prefix folder
  // does not exist or is not a folder; a bad registry file gives an empty
  // hive and a WARN log instead. An empty prefix gives a machine without
  // drives or registry.
  static Result<std::shared_ptr<Machine>> Open(MachineOptions opts);

  // Makes a minimal prefix in `prefix` (drive_c with the user folders,
  // dosdevices/c: -> ../drive_c, z: -> /) unless one exists, then opens it.
  static Result<std::shared_ptr<Machine>> CreatePrivate(MachineOptions opts);

  struct State;  // opaque; defined inside vm_machine

  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& Prefix() const;

  // Upper-case drive letters of the prefix, sorted.
  std::vector<char> Drives() const;

  // Type, size and label of a drive; reads the host mount table and statvfs
  // each call. Fails with ErrNoDrive for an unknown letter.
  Result<DriveInfo> Drive(char letter) const;

  // The host path for an absolute Windows path: the drive's host folder, then
  // each element; an element missing under its exact name is matched case-
  // insensitively among the folder's entries (first in name order). Elements
  // past the first missing one are kept as written. Fails with
  // ErrNotWindowsPath (relative, UNC) or ErrNoDrive. Reads folders.
  Result<std::string> HostPath(std::string_view winPath) const;

  // HostPath's answer with what it learnt on the way, for a caller that
  // would look at the same path next (a stat): `whole` holds the lstat of
  // the answer when its last element was looked up on the disk and found;
  // `missing` is ENOENT when an element is missing in every letter case (the
  // answer does not exist), else 0. Same errors as HostPath.
  struct Lookup {
    std::string path;
    std::optional<struct stat> whole;
    int missing = 0;
  };
  Result<Lookup> LookUp(std::string_view winPath) const;

  // The Windows form of a host path: through the drive whose host folder is
  // the longest prefix of it, else through z: ("Z:\home\me"), else the host
  // path with '/' turned to '\' on a "Z:" volume. Relative paths are taken
  // from the current working folder. Pure except for a getcwd.
  std::string WindowsPath(std::string_view hostPath) const;

  const platform::Registry& Registry() const;

  // An environment variable (name case-insensitive): the process environment
  // (or the options' override map), else HKCU\Volatile Environment, else
  // HKCU\Environment, else HKLM\...\Session Manager\Environment (REG_EXPAND_SZ
  // values with %VAR% expanded), else the
  // prefix defaults (USERPROFILE, APPDATA, LOCALAPPDATA, PROGRAMDATA, PUBLIC,
  // SystemRoot, windir, USERNAME, HOMEDRIVE, HOMEPATH, TEMP, TMP, ...).
  // LookupEnv gives nullopt when nothing defines it; Getenv gives "".
  std::optional<std::string> LookupEnv(std::string_view name) const;
  std::string Getenv(std::string_view name) const;

  // `text` with every %NAME% replaced by LookupEnv(NAME); unknown names and a
  // lone '%' are kept as written ("%NOPE%\x" stays).
  std::string ExpandEnv(std::string_view text) const;

  // The Windows user name (USERNAME as above, else the host user).
  std::string UserName() const;

  // A known folder's Windows path: HKCU (HKLM for common folders) Explorer
  // "User Shell Folders" (expanded), then "Shell Folders", then the default
  // under the prefix profile C:\users\<user>. Fails with
  // ErrKnownFolderNotFound when no value is set and the profile folder does
  // not exist. Reads the profile folder's existence only.
  Result<std::string> KnownFolder(KnownFolderId id) const;

  // The program's XDG folders as Windows paths: $XDG_CONFIG_HOME else
  // $HOME/.config, and $XDG_DATA_HOME else $HOME/.local/share (as
  // "Z:\home\me\.config"). A relative XDG value is ignored. Fails with ErrNoHome when both
  // the XDG variable and $HOME are empty.
  Result<std::string> UserConfigHome() const;
  Result<std::string> UserDataHome() const;
  // The host user's home folder ($HOME) as a Windows path ("Z:\home\me"),
  // where native Linux programs keep their folders. Fails with ErrNoHome when
  // $HOME is empty or relative.
  Result<std::string> UserHome() const;

 private:
  explicit Machine(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// A pass's memory of the folder listings behind path resolution. A name that
// is missing under its exact spelling makes HostPath search its folder for
// another letter case; with a cache, each folder is listed once per pass
// instead of once per missing name. Made by a pass over many paths (a
// storage overview, a backup-root move) and dropped at its end; HostPath uses
// it on the threads that hold a ResolveScope of it, and on the threads those
// start through util::ParallelFor or util::Carrying (a pass spread over
// threads shares its cache).
//
// The pass also remembers the folders it found missing under their own
// spelling (C:\Games, when no game folder below it is there), so that the
// paths below such a folder cost one look-up each: the path itself.
//
// What stays true: the whole path asked for is always looked up on the disk
// under the spelling asked for, so a file or folder created under that
// spelling is always found. The changes that fs makes on a thread holding a
// scope (files and folders created, renamed or removed) are applied to the
// cached listings and drop what is remembered missing at, above and below
// them, and a folder made by such a mkdir is known to be empty without
// listing it. Changes made meanwhile by other programs, or by threads
// without a scope, are not seen until the cache is dropped: for the other
// letter cases of a name, and below a folder remembered missing for its own
// spelling too (a folder that another program makes there is found when
// asked for, and a path below it only when spelled as on the disk).
//
//   platform::FolderCache cache;
//   platform::ResolveScope scope(cache);   // on the thread that runs the pass
//   ... fs calls ...
//
// The listings of names and kinds that fs reads whole on such a thread
// (fs::ReadDirTypes, the glob) are kept too: the pass reads each folder once
// for them, until fs changes something in that folder; another program's
// change in it meanwhile is not seen in them either.
//
// A pass that only reads, over a moment's state of the disk (the page's list
// of the library, which asks for thousands of install folders below one
// missing library folder), can make the cache take a path below a folder it
// remembers missing as missing without looking it up (kTrustMissing): a
// folder another program makes there meanwhile is seen by the next pass.
//
// Thread-safe: one cache may serve many threads.
class FolderCache {
 public:
  enum Mode { kLookUpBelowMissing, kTrustMissing };
  explicit FolderCache(Mode mode = kLookUpBelowMissing);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The number of folder listings read from the disk so far (tests, benchmarks).
  int64_t Listings() const;
  // How often fs read the whole of host folder `hostFolder` from the disk
  // under this cache (NoteListed; tests, benchmarks).
  int64_t Reads(std::string_view hostFolder) const;

  struct Impl;  // defined inside vm_machine

 private:
  friend class ResolveScope;
  std::unique_ptr<Impl> impl_;
};

// Makes `cache` the folder cache of this thread's HostPath calls until the
// scope ends; the previous scope's cache (if any) comes back then. The
// threads this one starts through util::ParallelFor or util::Carrying take
// the cache along (see util/carry.h); no other thread sees it.
class ResolveScope {
 public:
  explicit ResolveScope(FolderCache& cache);
  ~ResolveScope();
  ResolveScope(const ResolveScope&) = delete;
  ResolveScope& operator=(const ResolveScope&) = delete;

 private:
  FolderCache::Impl* previous_;
};

// Called by fs after each change it makes, with the host path of the entry
// concerned, so that this thread's folder cache stays true; without a scope
// they do nothing. NoteCreated: a name now exists (`emptyFolder`: it is a
// folder that mkdir just made). NoteRemoved: the name no longer exists, nor
// anything below it (a removed or renamed folder).
void NoteCreated(std::string_view hostPath, bool emptyFolder = false);
void NoteRemoved(std::string_view hostPath);

// A listing that fs read anyway (ReadDir, a walk), offered to this thread's
// folder cache so that the pass need not read the folder again to search
// it. Take the stamp before reading the folder and offer every name read
// with it and its kind (the directory read's d_type); the listing is kept
// only when no change in that folder was noted in between. Without a scope:
// 0, and the offer is ignored.
struct ListedName {
  std::string name;
  unsigned char type = 0;  // DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
  uint64_t ino = 0;
};
uint64_t ListingStamp(std::string_view hostFolder);
void NoteListed(std::string_view hostFolder, std::vector<ListedName> names, uint64_t stamp);
// The names and kinds of `hostFolder` (sorted by name) as fs last offered
// them whole to this thread's folder cache, when no change in the folder was
// noted since (a folder that such an mkdir made is known empty): the pass's
// listings that need only names and kinds read each folder once. Shared, not
// copied: the cache's own, which stays as it is. Null without a scope or such
// a listing.
std::shared_ptr<const std::vector<ListedName>> ListedKinds(std::string_view hostFolder);

// Where this thread's folder cache stands: which cache it is and how many
// changes fs has noted in it. While both stay the same, each folder whose
// names and kinds the cache handed out (ListedKinds, fs::ReadDirTypes) is
// handed out as it was, so what a pass worked out from those listings holds
// for the next pass under the same stamp. {0, 0} without a scope.
struct FolderCacheStamp {
  uint64_t cache = 0;    // one number per cache made in the process
  uint64_t changes = 0;  // changes noted in it so far
  bool operator==(const FolderCacheStamp&) const = default;
};
FolderCacheStamp CurrentFolderCacheStamp();

// The process-wide machine. Built on first call from $VELMORANT_PREFIX (made
// there when missing), else $WINEPREFIX, else ~/.wine when that holds a
// prefix, else a private prefix under the user data folder
// ($XDG_DATA_HOME/velmorant/prefix). Never null; thread-safe.
std::shared_ptr<Machine> Current();

// (Tests put another machine in place through test_seam.h.)

// The machine as a part that lives long reads it, at each use: handed in by
// whoever builds the part (the program hands Current, a test may hand a
// machine of its own). A part keeps the source rather than one machine: the
// machine a test builds is opened again at each change made to it.
using MachineSource = std::function<std::shared_ptr<const Machine>()>;

// The folder behind a known-folder identity (GUID text), through the current
// machine; when that fails or is empty, USERPROFILE joined with
// `fallbackSubfolder` (the bare sub-folder name when USERPROFILE is empty
// too). The answer, fallbacks included, is cached for the rest of the
// process. All callers are serialised on one lock held across the machine
// call.
std::string CachedKnownFolder(std::string_view guid, std::string_view fallbackSubfolder);

// CachedKnownFolder of FDD39AD0-238F-46AF-ADB4-6C85480369C7, fallback "Documents".
std::string DocumentsDir();
// CachedKnownFolder of 4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4, fallback "Saved Games".
std::string SavedGamesDir();

// Empties the known-folder cache (tests only: the program never clears it).
void ResetKnownFolderCacheForTests();

}  // namespace velmorant::platform

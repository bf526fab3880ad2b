// Package cleanup: what installed games occupy on which drive, whether and
// how each installation may be removed, and the removal work itself — the
// registered uninstallers, the folder deletion under a removal name and the
// verified install archive.
//
//   cleanup::Service svc(&store);
//   Result<cleanup::Overview> ov = svc.Build(paths, runningGameID);
//   Result<std::string> folder = svc.CheckRemovable(inst, paths);   // canonical folder
//   Status st = cleanup::DeleteFolder(ctx, *procs, inst.ID, *folder, progress);
//
// Paths are Windows form throughout. Every rule that forbids a removal is
// checked on the folder with its links resolved, and that same folder is the
// one renamed and deleted; a folder that is itself a link is never followed.
// Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Store;
}

namespace velmorant::fs {
struct FileInfo;
}

namespace velmorant::platform {
class Machine;
class ProcessSystem;
}  // namespace velmorant::platform
namespace velmorant::urihandler {
class Handlers;
}

namespace velmorant::cleanup {

// ---- Records of the overview ------------------------------------------------

struct Drive {
  std::string Root;        // "root": "C:\"
  std::string Letter;      // "letter": "C:"
  std::string Label;       // "label"
  std::string FileSystem;  // "fileSystem"
  bool Removable = false;  // "removable"
  bool System = false;     // "system"
  int64_t TotalBytes = 0;  // "totalBytes"
  int64_t FreeBytes = 0;   // "freeBytes"
  int64_t GamesBytes = 0;  // "gamesBytes"
  int64_t GamesCount = 0;  // "gamesCount"
};

struct SaveFolder {
  std::string Path;            // "path"
  int64_t SizeBytes = 0;       // "sizeBytes"
  int64_t FileCount = 0;       // "fileCount"
  int64_t Mtime = 0;           // "mtime"
  bool InsideInstall = false;  // "insideInstall"
};

struct Item {
  std::string InstallationID;
  std::string GameID;
  std::string GameName;
  std::string CoverPath;   // omitted when empty
  std::string IconPath;    // omitted when empty
  int64_t SteamAppID = 0;  // omitted when 0
  std::string Source;
  bool ClientPresent = false;
  std::string Build;  // omitted when empty
  std::string Group;
  std::string RootPath;
  std::string Drive;
  int64_t SizeBytes = 0;
  bool SizeKnown = false;
  int64_t LastPlayedAt = 0;
  int64_t TotalPlaySeconds = 0;
  int64_t SaveCount = 0;
  int64_t SaveBytes = 0;
  bool SavesInsideInstall = false;
  int64_t SnapshotCount = 0;
  int64_t LastBackupAt = 0;
  std::vector<std::string> Methods;  // null when empty
  std::string UninstallerName;       // omitted when empty
  std::string Blocked;               // omitted when empty
  bool SharedFolder = false;
  bool Running = false;
  std::vector<SaveFolder> Saves;           // null when empty
  std::vector<std::string> OtherInstalls;  // null when empty
};

struct Overview {
  std::vector<Drive> Drives;  // null when empty
  std::vector<Item> Items;    // null when empty
  std::string ArchiveRoot;
  int64_t Pruned = 0;
};

// The JSON the front end receives (keys in table order, empty lists null).
nlohmann::ordered_json ToJSON(const Overview& o);

// ---- Rules ------------------------------------------------------------------

// The folders the removal rules protect, as configured.
struct Paths {
  std::string backupRoot;
  std::string archiveRoot;
  std::string userDataDir;
};

// "удаление папки запрещено: " + reason.
Error BlockedError(std::string_view reason);

// Kinds without a launcher: "", "standalone", "pirate", "repack", "unknown".
bool IsStandalone(std::string_view kind);
// IsStandalone, or the kind's client is not installed on the machine.
bool Standalone(const platform::Machine& machine, std::string_view kind);
// "standalone" for a kind without a launcher, else the kind.
std::string groupOf(std::string_view kind);

// The upper-cased volume ("D:"); "" for a relative path.
std::string driveOf(std::string_view path);
// A drive root, or a last component in the fixed set of shared names.
bool isSharedFolder(std::string_view path);
// The cleaned path with its links resolved: the whole path when it exists,
// else its nearest existing parent resolved and the rest as written; a
// relative path as written. Reads the file system.
std::string resolved(std::string_view path);

// Protected folders in rule order: backup root, archive root, user data
// folder, WINDIR, USERPROFILE, ProgramFiles, ProgramFiles(x86), ProgramData,
// the program's own folder. An unset one stays as empty text (the rules pass
// over it), so that the position names the folder. Reads the machine's
// environment.
std::vector<std::string> protectedPaths(const platform::Machine& machine, const Paths& p);

// A save location of some game, for the rule that keeps other games' saves.
struct SaveRef {
  std::string gameID;
  std::string path;
};

// Everything the rules compare a folder against.
struct RuleInput {
  std::vector<domain::Installation> installs;  // every installation considered
  std::map<std::string, domain::Game> games;   // game id -> game (labels)
  std::vector<std::string> protectedPaths;     // protectedPaths()
  std::vector<SaveRef> saves;                  // other games' save locations
  // The same paths with their links resolved, filled by Prepare once for
  // many calls of blockReason (resolved on each call when left empty).
  std::vector<std::string> installsReal, protectedReal, savesReal;
  // The comparison keys of installsReal and savesReal (cleaned, no trailing
  // separator, lower case), so that checking every folder against every
  // other one does not clean the same paths again for each pair.
  std::vector<std::string> installsKey, savesKey;
  // Position in `installs` by installation id, so that blockReason reuses
  // the folder's resolved form.
  std::map<std::string, size_t> installAt;
  void Prepare();
};

// The reason given for a folder that is a mount point.
inline constexpr std::string_view kMountPointReason =
    "папка установки — точка подключения другого диска";

// Whether `folder` (whose Lstat is `info`) is a mount point: another volume,
// or a bind mount of the same file system (another mount id than its
// parent's). Reads the file system.
bool isMountPoint(const std::string& folder, const fs::FileInfo& info);

// The first rule that forbids deleting `inst`'s folder, "" when none. The
// folder and every path compared with it have their links resolved first
// (a missing path stays as written); a folder that is itself a link or a
// mount point is refused. Reads the file system (one lookup per path).
std::string blockReason(const domain::Installation& inst, const RuleInput& in);

// The removal methods offered, in the order "launcher", "uninstaller",
// "delete", "archive".
std::vector<std::string> methodsFor(std::string_view kind, bool standalone, bool hasUninstaller,
                                    bool blocked, bool archiveRootSet);

// ---- Drives -----------------------------------------------------------------

// Fixed and removable drives of the machine with a readable, non-zero size,
// A to Z (game totals 0). The system drive is $SystemDrive, else "C:".
// Letters on one host file system (C: on drive_c and Z: on "/") are one disk
// and one entry: the system drive's when it is among them, else the lowest
// letter's. `cardOf`, when given, receives every such letter ("Z:") with the
// letter of the entry that stands for it ("C:"), its own letter included.
std::vector<Drive> ListDrives(const platform::Machine& machine,
                              std::map<std::string, std::string>* cardOf = nullptr);
// Bytes free to this user on the volume of `path`.
Result<int64_t> FreeBytesFor(std::string_view path);

// ---- Uninstallers -----------------------------------------------------------

struct Uninstaller {
  std::string DisplayName;
  std::string Command;  // UninstallString, else QuietUninstallString
  bool Quiet = false;   // the command is the QuietUninstallString
  std::string Folder;   // the entry's folder: InstallLocation, else its program's folder
};

// Folder key -> entry, from HKLM (64-bit view, then 32-bit view) and HKCU;
// the first entry for a key wins, read from the machine's registry. Never
// fails.
std::map<std::string, Uninstaller> LoadUninstallers(const platform::Machine& machine);

struct SplitCommand {
  std::string program;
  std::string args;
  bool unclosedQuote = false;  // the command opened a quote and never closed it
};
// The command line split into program and argument text.
SplitCommand splitCommand(std::string_view command);
// The argument text split by the Windows rules (quotes, backslashes before
// quotes), as a Windows program receives its arguments.
std::vector<std::string> splitArguments(std::string_view args);

// The file a program of an uninstall command names, found as Windows finds
// it: an absolute path as it stands; a bare name (no folder in it) in
// `entryFolder` (the entry's folder, may be empty), then in
// %SystemRoot%\system32, then in each folder of the machine's system PATH,
// each place tried as written and, for a name without an extension, with
// ".exe". Fails with "деинсталлятор не найден: <program>" when no regular
// file is there; a relative path with folders is never searched for. Reads
// the file system and the machine's registry.
Result<std::string> resolveUninstaller(const platform::Machine& machine, std::string_view program,
                                       std::string_view entryFolder);

// Starts the uninstaller of `command` through `procs` as an argument vector
// (a Windows program through Wine): its program found by resolveUninstaller with
// `entryFolder`, in the program's own folder when the command names it by
// its path. Refuses "пустая команда деинсталлятора" for no program, a
// command with an unclosed quote and a program that is not found
// ("деинсталлятор не найден: <program>"); an elevation declined gives
// "запрос прав администратора отклонён", any other start failure "не удалось
// запустить деинсталлятор: <error>". Does not wait for it.
Status RunUninstaller(const platform::Machine& machine, platform::ProcessSystem& procs,
                      std::string_view displayName, std::string_view command,
                      std::string_view entryFolder = {});
// The machine's HKCR\<scheme> has a "URL Protocol" text value.
bool ProtocolRegistered(const platform::Machine& machine, std::string_view scheme);
// Hands `target` (an address or a Windows program) to Wine's "start" in the
// machine's prefix and waits for "start" itself, which ends once the program
// it opens is up: Ok then; a program that could not be started (a missing
// file or library, an address nothing in the prefix opens) fails with Wine's
// code. Does not wait for the opened program.
Status StartInPrefixChecked(platform::ProcessSystem& procs, const std::string& target);
// "steam://uninstall/<appid>" for an app id of digits only, else nullopt.
std::optional<std::string> SteamUninstallURI(std::string_view appID);

// ---- Service ----------------------------------------------------------------

class Service {
 public:
  // A service over `db` and the machine, which must outlive it.
  Service(sqlite::Store* db, const platform::Machine& machine) : db(db), machine_(&machine) {}

  // Builds the overview; deletes installation rows whose folder vanished
  // from a present drive (counted in Pruned). Fails only when the games or
  // installations cannot be read. Reads the file system and the registry.
  Result<Overview> Build(const Paths& paths, std::string_view runningGameID) const;

  // Checks the rules for `inst` against every stored installation, every
  // other game's save locations and the protected folders. Returns the
  // canonical folder (links resolved) to act on, a BlockedError, or the
  // store's error.
  Result<std::string> CheckRemovable(const domain::Installation& inst, const Paths& paths) const;

  // The registered uninstaller of the folder (read afresh), or nullopt.
  std::optional<cleanup::Uninstaller> Uninstaller(std::string_view installFolder) const;

 private:
  sqlite::Store* db = nullptr;
  const platform::Machine* machine_ = nullptr;
};

// ---- Folder work ------------------------------------------------------------

// One progress report ("cleanup:progress").
struct Progress {
  std::string InstallationID;
  std::string Phase;  // "backup", "delete", "archive", "verify"
  int64_t Done = 0;
  int64_t Total = 0;
  std::string Unit;  // "files", "bytes" or "" for "backup"
};
nlohmann::ordered_json ToJSON(const Progress& p);
// May be empty (nothing reported). Called on the calling thread.
using ProgressFunc = std::function<void(const Progress&)>;

// The JSON file beside each install archive.
struct ArchiveManifest {
  std::string GameName;
  std::string GameID;
  std::string Source;
  std::string RootPath;
  std::string ExePath;  // omitted when empty
  int64_t CreatedAt = 0;
  int64_t FileCount = 0;
  int64_t TotalBytes = 0;
  int64_t ZipBytes = 0;
  std::string AppVersion;
};
nlohmann::ordered_json ToJSON(const ArchiveManifest& m);

struct ArchiveResult {
  std::string ArchivePath;
  int64_t FileCount = 0;
  int64_t TotalBytes = 0;
  int64_t ZipBytes = 0;
};

// "файлы игры заняты — закройте игру/лаунчер и окна файлового менеджера в этой папке";
// the removal's error is this text followed by the cause in parentheses.
extern const Error ErrFolderBusy;

// Moves `folder` to its removal name "<folder>.vt-removing-<unix seconds>"
// and deletes the tree, files first. A folder held by a process (asked of
// `procs`) or that cannot be renamed gives ErrFolderBusy with the cause; a missing folder the
// not-found error. Entries that resist deletion are counted: "не удалось
// удалить %d объектов (первый: %v); остаток лежит в %s". Links are removed,
// never followed; a mount point inside is left alone (and counted). Does not
// look at `ctx`.
Status DeleteFolder(const Context& ctx, platform::ProcessSystem& procs, std::string_view instID,
                    std::string_view folder, const ProgressFunc& progress);

// Archives the folder of `manifest.RootPath` into
// <archiveRoot>\<slug>\<slug>__<UTC stamp>.zip (Deflate level 1, folder
// entries stored), verifies the archive against the files, writes the .json
// manifest and then deletes the folder (refused, as DeleteFolder refuses,
// while a process of `procs` holds it). Never overwrites an archive (a
// counter is added to a taken name); files that appear in the folder after
// the walk are found before anything is deleted and fail the job. Until the
// archive is final every failure puts the folder back under its name. A
// result with an error means the archive is complete but the deletion is
// not. Cancellation is checked before each file and on every write.
Result<ArchiveResult> ArchiveAndDelete(const Context& ctx, platform::ProcessSystem& procs,
                                       std::string_view instID, std::string_view archiveRoot,
                                       const ProgressFunc& progress, ArchiveManifest manifest,
                                       std::optional<ArchiveResult>* partial);

// "%d B" below 1024, else "%.1f %cB" with K, M, G, T, P, E.
std::string human(int64_t n);

// ---- Removal ----------------------------------------------------------------

// One removal the storage page asks for.
struct RemoveRequest {
  std::string installationId;
  std::string method;  // "delete", "archive", "launcher" or "uninstaller"
  bool backupSaves = false;
  // The user confirmed an uninstaller that asks nothing itself (a quiet
  // command).
  bool confirmQuiet = false;
};

// What a removal did: "method", "pending", "freedBytes", "archivePath" and
// "archiveBytes" (when set), "snapshotsTaken", "message" (when set).
struct RemoveResult {
  std::string method;
  bool pending = false;
  int64_t freedBytes = 0;
  std::string archivePath;
  int64_t archiveBytes = 0;
  int64_t snapshotsTaken = 0;
  std::string message;
};
nlohmann::ordered_json ToJSON(const RemoveResult& r);

// What a removal reaches besides the store; every function is set.
struct Removal {
  sqlite::Store* db = nullptr;
  // The machine whose registry names the uninstallers and whose folders are
  // protected; never null.
  std::shared_ptr<const platform::Machine> machine;
  // The processes (the folder's holders, the uninstaller's start) and the
  // URI handlers (the launchers' own removal); neither null.
  std::shared_ptr<platform::ProcessSystem> procs;
  std::shared_ptr<urihandler::Handlers> uris;
  // The protected folders as configured now (asked again after the save
  // backup, which may take long).
  std::function<Paths()> paths;
  // The id of the game being launched or run now; "" when none.
  std::function<std::string()> runningGame;
  // Backs up every save location of the game, all or nothing (trigger
  // "preRemove"): the number of snapshots made.
  std::function<Result<int64_t>(const Context&, const std::string& gameID)> backupSaves;
  // Brings up the installed store client of a kind ("ea", "epic", ...) as
  // the store page does; false, opening nothing, when none is installed.
  std::function<Result<bool>(const std::string& kind)> openStoreClient;
  // The job's progress ("cleanup:progress"), and the notice that the
  // game's installations changed ("storage:changed").
  ProgressFunc progress;
  std::function<void(const std::string& gameID)> changed;
  // The program version written into an install archive's manifest.
  std::string appVersion;
};

// Removes an installed game the way `req.method` says. Refuses, changing
// nothing: "установка не найдена — обновите список", "<game> сейчас
// запущена — сначала закройте игру", "игры <kind> удаляются только через
// лаунчер", "архивировать можно только standalone-игры", "папка архива не
// задана в настройках", "у этой игры нет лаунчера", "деинсталлятор для этой
// папки не найден", "деинсталлятор удалит игру без вопросов — подтвердите
// удаление ещё раз", "неизвестный способ удаления <method in quotes>" and
// the removal rules' BlockedError. With `backupSaves` the saves are backed up
// first ("бэкап сейвов не удался, игра не тронута: <cause>") and the rules
// are checked again. "delete" and "archive" act on the checked folder, forget
// the installations below it whose folder is gone and call `changed`; a
// cancelled archive that put the folder back fails with "архивирование
// отменено, игра не тронута". "launcher" and "uninstaller" hand the removal
// over (pending, with a message for the user). Blocks for the whole job;
// `ctx` cancels the backup and the archive.
Result<RemoveResult> Remove(const Context& ctx, const Removal& deps, const RemoveRequest& req);

// The "launcher" way: opens the launcher's own removal of `inst` and says
// what the user must do there: Steam's uninstall dialog (a Steam game with a
// numeric app id while the "steam" scheme is registered), else the game's
// store client when `deps.openStoreClient` finds one installed, else the
// prefix's list of installed programs (Wine's uninstaller.exe, started
// through `deps.procs`). A Steam game with no Steam client on the machine
// (launchers::SteamClientPresent) fails with "Steam не найден ни в префиксе
// Wine, ни в системе — окно удаления Steam открыть нечем"; a prefix without
// the program list fails with "в префиксе Wine нет списка программ
// (uninstaller.exe) — удалите игру вручную". Returns the opener's start
// error.
Result<std::string> OpenLauncherUninstall(const Removal& deps, const domain::Installation& inst);

// ---- Recovery ---------------------------------------------------------------

// What RecoverInterrupted found and did.
struct Recovered {
  std::vector<std::string> restored;   // folders put back under their name
  std::vector<std::string> removed;    // ".partial" archives removed
  std::vector<std::string> leftovers;  // removal names left (partly deleted)
};

// Looks for the leftovers of a removal job that the program did not finish:
// a ".partial" archive under `archiveRoot` is removed; a folder under its
// removal name beside one of `folders` (the stored install folders) is put
// back under its name when that name is free and the folder is complete
// (the archive step never started deleting it), else left and logged. Logs
// every action. Reads the file system.
Recovered RecoverInterrupted(std::string_view archiveRoot, const std::vector<std::string>& folders);

// A test seam: called with the step name ("renamed", "written", "verified",
// "final", "manifest") as the archive job passes it; a failing answer stops
// the job there as if the program had died (nothing is cleaned up).
void SetStepHookForTests(std::function<Status(std::string_view step)> hook);

}  // namespace velmorant::cleanup

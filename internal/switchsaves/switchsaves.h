// Package switchsaves: the console's saves as DBI serves them over MTP, and
// their copies on the PC.
//
// On the console: the first storage whose name contains "saves", its group
// folders "Installed games" and "Uninstalled games", a folder per title and,
// in it, a folder per save entry (mostly one per user profile). `Scan` is the
// inventory the Switch page shows; `FindEntry` finds one title/entry folder.
//
// On the PC: backups in the backup root's ".switch" folder,
//   <root>\.switch\<Slug(title)>\<Slug(entry)>\<stamp>__<hash8>.zip  + .json
// one zip per backup (files in byte order of their paths, Deflate, the
// backup's moment as entry time) and a snapshot manifest beside it with the
// Switch fields. Titles or entries that slug alike share a folder; the
// manifests' "switchTitle" and "switchProfile" keep their archives apart, so
// neither the unchanged test nor retention looks at another's archives.
//
// Transfers copy an entry into a PC folder, unpack a backup into one, or
// write a PC folder onto an entry (planned first); they add and replace
// files and never delete what only the receiving side holds. PC files are
// written under a temporary name inside the target folder, never through a
// link.
//
//   Result<Library> lib = switchsaves::Scan(session, true, onProgress, device);
//   Result<BackupResult> r = switchsaves::BackupEntry(session, root, "Zelda", "Player 1",
//                                                     "manual", device, version);
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/switchmtp/switchmtp.h"
#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::switchsaves {

using switchmtp::Device;
using switchmtp::Session;

// Progress of a scan or a transfer: (done, total, title). May be empty.
using ProgressFunc = std::function<void(int64_t done, int64_t total, const std::string& title)>;

inline constexpr std::string_view kSwitchFolder = ".switch";
inline constexpr std::string_view kInstalledGroup = "Installed games";
inline constexpr std::string_view kUninstalledGroup = "Uninstalled games";
inline constexpr std::string_view kDownloadTempSuffix = ".vt-tmp";
inline constexpr std::string_view kRestoreTempPrefix = "vt-switch-restore-";

// The backup root is empty: ".switch" would land in the current folder.
inline const Error ErrNoBackupRoot = Error::Sentinel("папка бэкапов не задана");

// ---- Inventory ---------------------------------------------------------------

using EntryKind = std::string;  // "bcat", "device", "cache" or "profile"

struct Entry {
  std::string Name;       // "name"
  std::string ObjectID;   // "objectId"
  EntryKind Kind;         // "kind"
  int64_t FileCount = 0;  // "fileCount"
  int64_t SizeBytes = 0;  // "sizeBytes"
};

struct Title {
  std::string Name;                           // "name"
  std::string ObjectID;                       // "objectId"
  bool Installed = false;                     // "installed"
  std::optional<std::vector<Entry>> Entries;  // "entries": null when none
};

struct Library {
  switchmtp::Device Device;                  // "device"
  std::optional<std::vector<Title>> Titles;  // "titles": null when none
  int64_t ScannedAt = 0;                     // "scannedAt"
};

void to_json(nlohmann::ordered_json& j, const Entry& v);
void to_json(nlohmann::ordered_json& j, const Title& v);
void to_json(nlohmann::ordered_json& j, const Library& v);

// "bcat" for BCAT, "device" for Device (any case), "cache" for a name that
// begins with SD_CACHE (any case), else "profile".
EntryKind classify(std::string_view folderName);

// The first child of the device object whose lower-cased name contains
// "saves". Fails with "список разделов: <cause>" or "на устройстве нет
// раздела Saves (нужен MTP-режим DBI)".
Result<switchmtp::Object> findSavesStore(Session& s);

// The inventory: every title of both groups with its entry folders (sizes
// walked when `withSizes`), titles sorted by lower-cased name; progress
// (j, n, title) before each title and (n, n, "") at the end. Any device error
// ends it. Blocks on the device.
Result<Library> Scan(Session& s, bool withSizes, const ProgressFunc& progress, const Device& device,
                     const Clock& clock = SystemClock());

// The entries of the first title of that name (case-insensitive) in any
// group, with sizes; null when it has none. "игра не найдена на консоли: <title>".
Result<std::optional<std::vector<Entry>>> TitleEntries(Session& s, std::string_view title);

// The entry folder, searched in every group in turn. "сейв не найден:
// <title> / <entry>".
Result<switchmtp::Object> FindEntry(Session& s, std::string_view title, std::string_view entry);

// ---- Backups on the PC -----------------------------------------------------------

struct BackupResult {
  std::string Title;        // "title"
  std::string Profile;      // "profile"
  std::string ArchivePath;  // "archivePath": "" when none was kept
  int64_t FileCount = 0;    // "fileCount"
  int64_t TotalBytes = 0;   // "totalBytes"
  bool Skipped = false;     // "skipped": the entry was empty or unchanged
  std::string Error;        // "error", omitted when empty
};

struct Backup {
  std::string Title;        // "title"
  std::string Profile;      // "profile"
  std::string Serial;       // "serial"
  std::string Platform;     // "platform": "windows" when the manifest has none
  int64_t CreatedAt = 0;    // "createdAt"
  int64_t FileCount = 0;    // "fileCount"
  int64_t TotalBytes = 0;   // "totalBytes"
  std::string ArchivePath;  // "archivePath"
  int64_t SizeOnDisk = 0;   // "sizeOnDisk"
  std::string Trigger;      // "trigger"
};

void to_json(nlohmann::ordered_json& j, const BackupResult& v);
void to_json(nlohmann::ordered_json& j, const Backup& v);

// "<root>\.switch"; ErrNoBackupRoot for an empty root.
Result<std::string> switchRoot(std::string_view backupRoot);
// "<root>\.switch\<Slug(title)>\<Slug(entry)>".
std::string backupDir(std::string_view backupRoot, std::string_view title, std::string_view entry);
// Whether `archivePath` is a ".zip" below the root's ".switch" folder (after
// cleaning); "архив вне папки .switch: <path>" otherwise.
Status checkArchivePath(std::string_view backupRoot, std::string_view archivePath);

// Backs the entry up: its files into a new archive, unless the entry has no
// files or the same content as the newest archive of this title and entry
// (then Skipped, with the counts of this reading). Errors: FindEntry's;
// "обход сейва: <cause>" (objects without a name or deeper than a walk goes
// fail it too, since the archive would miss them); "чтение <rel>: <cause>";
// "манифест: <cause>"; file-system errors. No partial archive survives a
// failure. Blocks on the device and the disk.
Result<BackupResult> BackupEntry(Session& s, std::string_view backupRoot, std::string_view title,
                                 std::string_view entry, std::string_view trigger,
                                 const Device& device, std::string_view appVersion,
                                 const Clock& clock = SystemClock());

// Every archive of the ".switch" folder with a manifest, newest first; null
// when there is none or the folder does not exist. Only a failure to list
// ".switch" itself is an error.
Result<std::optional<std::vector<Backup>>> ListBackups(std::string_view backupRoot);

// Keeps the newest `keep` archives of this title and entry (all when keep <
// 1), removing the manifest and then the zip of each older one. Archives of
// other titles sharing the folder do not count. Failures are ignored.
void ApplyRetention(std::string_view backupRoot, std::string_view title, std::string_view entry,
                    int64_t keep);

// ---- Transfers ---------------------------------------------------------------------

struct DownloadResult {
  int64_t Files = 0;       // "files"
  int64_t TotalBytes = 0;  // "totalBytes"
};

struct PlannedWrite {
  std::string Rel;        // "rel": the PC file's path, "/" between names
  int64_t Size = 0;       // "size"
  bool Replaces = false;  // "replaces"
  std::string replaceID;  // the console file it replaces
  std::string localPath;  // the PC file
};

struct UploadPlan {
  std::string Title;                                  // "title"
  std::string Profile;                                // "profile"
  std::vector<PlannedWrite> Writes;                   // "writes", by Rel
  int64_t NewFiles = 0;                               // "newFiles"
  int64_t Replaced = 0;                               // "replaced"
  int64_t TotalBytes = 0;                             // "totalBytes"
  std::optional<std::vector<std::string>> Untouched;  // "untouched": null when none
  std::string entryID;                                // the console entry folder
};

void to_json(nlohmann::ordered_json& j, const DownloadResult& v);
void to_json(nlohmann::ordered_json& j, const PlannedWrite& v);
void to_json(nlohmann::ordered_json& j, const UploadPlan& v);

// Copies the entry's files into `pcFolder` (created), each through
// "<file>.vt-tmp". Errors: FindEntry's, the walk's, "путь вне целевой папки:
// <rel>", "чтение <rel>: <cause>", file-system errors; files written before
// a failure stay.
Result<DownloadResult> DownloadTo(Session& s, std::string_view title, std::string_view entry,
                                  std::string_view pcFolder);

// Unpacks a backup archive into `pcFolder` (created), each file through a
// temporary name. Before anything is written, the archive is held to the
// restore's bounds: declared sizes beyond what deflate can expand the
// archive to, or beyond the free space, fail with "архив: архив отклонён:
// ..." / "архив: недостаточно места: ...". An entry leading out of the
// folder stops it with "архив пытается писать вне папки: <entry>" (entries
// before it stay); an entry whose data disagrees with its declared size
// fails too. Other failures: "архив: <cause>", a path that is not a regular
// file among them (it is never waited on).
Result<DownloadResult> ExtractToDir(std::string_view archivePath, std::string_view pcFolder);

// What writing `pcFolder` onto the entry would do, matched by lower-cased
// path. "в папке <folder> нет файлов" when it has no files.
Result<UploadPlan> PlanUpload(Session& s, std::string_view pcFolder, std::string_view title,
                              std::string_view entry);

// Carries a plan out: progress (i, n, rel) before write i and (n, n, "") at
// the end. "некорректный план переноса" for a plan without its entry; a PC
// file whose size changed since the plan fails before anything of it is
// sent ("файл <rel> изменился после планирования переноса").
Status applyPlan(Session& s, const UploadPlan& plan, const ProgressFunc& progress);

// PlanUpload then applyPlan. Needs a writable session.
Result<UploadPlan> Upload(Session& s, std::string_view pcFolder, std::string_view title,
                          std::string_view entry, const ProgressFunc& progress);

// Writes a backup archive onto the entry, after a "preRestore" backup of it
// ("резервная копия сейва на консоли не удалась, восстановление отменено:
// <cause>"), through a temporary folder "vt-switch-restore-*" in the
// machine's TEMP folder that is removed on every way out.
Result<UploadPlan> RestoreToConsole(Session& s, const platform::Machine& machine,
                                    std::string_view backupRoot, std::string_view archivePath,
                                    std::string_view title, std::string_view entry,
                                    const Device& device, std::string_view appVersion,
                                    const ProgressFunc& progress,
                                    const Clock& clock = SystemClock());

// ---- Safety backups ----------------------------------------------------------------
// Every transfer that writes saves first backs up what it is about to
// overwrite, and does not start when that backup fails.

// What a transfer writes into a save folder on the PC: the console's entry,
// or one of its backups unpacked.
enum class PCWrite { FromConsole, FromBackup };

// The PC side's safety backup before `what` writes into a save folder:
// `backupGame` (a snapshot of every save location of the folder's game, all
// or nothing) runs first; its failure comes back as "не удалось сделать
// резервную копию перед переносом: <cause>" (FromConsole) or "не удалось
// сделать резервную копию перед восстановлением: <cause>" (FromBackup), and
// then nothing may be written.
Status BackupBeforePCWrite(PCWrite what, const std::function<Status()>& backupGame);

// Writes `pcFolder` onto the entry (Upload, with `upload` as its progress)
// after a "preRestore" backup of the entry into the backup root, announced
// as (0, 1, "<title> / <entry>") through `preBackup` and logged as INFO
// "switch pre-transfer backup". A failed backup stops it with "резервная
// копия сейва на консоли не удалась, перенос отменён: <cause>" before
// anything is written. Needs a writable session.
Result<UploadPlan> TransferToConsole(Session& s, std::string_view backupRoot,
                                     std::string_view pcFolder, std::string_view title,
                                     std::string_view entry, const Device& device,
                                     std::string_view appVersion, const ProgressFunc& preBackup,
                                     const ProgressFunc& upload,
                                     const Clock& clock = SystemClock());

}  // namespace velmorant::switchsaves

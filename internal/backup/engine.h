// Package backup: the snapshot engine. It turns the current content of a
// game's save locations into snapshots (a zip archive and a JSON manifest in
// the backup root, plus a row in the snapshots table), thins old snapshots out,
// restores a snapshot into its location and migrates saves between locations.
//
// A snapshot is written only when a location's content differs from its
// newest snapshot. The layout of the backup root is in layout.h, the archive
// format in zip_writer.h.
//
//   auto eng = std::make_unique<backup::Engine>(cfg, *store, [&] { return config::Save(m, cfg); });
//   Result<std::vector<domain::Snapshot>> made = eng->BackupGame(ctx, gameID, "manual");
//   Result<backup::RestoreResult> r = eng->RestoreWithProgress(ctx, snapID, true, onProgress);
//
// Threads: every operation may be called from any thread. The engine lock
// (`mu`) is held per location from the scan to retention, and by a restore
// while it extracts and verifies, so one snapshot is written at a time per
// process. Operations block on file and database I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::config {
struct Config;
}
namespace velmorant::sqlite {
class Store;
}

namespace velmorant::backup {

// One file found by `scanFiles`: its manifest record and the path it is read
// from (the location itself for a single-file location).
struct ScannedFile {
  domain::SnapshotFile file;
  std::string path;
};

// What one look at a location's tree saw of a file, without reading it.
struct FileStamp {
  std::string rel;
  int64_t size = 0;
  int64_t mtime = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ScanResult {
  std::vector<ScannedFile> files;  // by rel, ascending byte order
  int64_t totalBytes = 0;
  std::string contentHash;
  // Files of the location that could not be read and are not in `files`,
  // by rel.
  std::vector<std::string> leftOut;
};

// Ok when the backup root `root` is an existing folder, else "папка
// бэкапов недоступна: <root>": the refusal of every write to, and every
// reconcile of, a root whose folder is not there (a disk not mounted, a
// share away). The root is never created here: a root that is away is not
// an empty one. Does file I/O.
Status RootReachable(const std::string& root);

// Ok when `root` may be the backup root: it lies neither inside a save
// location of `db` (watched or not) nor around one, by their spelling and on
// the disk (links and other names of one folder resolved), nor in a game's
// Proton prefix. Errors: "папка бэкапов не может быть внутри папки сейвов
// или содержать её: <location>", config::ErrRootInGamePrefix, the store's.
// Reads the disk and the database.
Status CheckRootPlace(const std::string& root, const sqlite::Store& db);

// A save location whose backup failed, and why.
struct LocationFailure {
  std::string LocationID;  // "locationId"
  std::string Path;        // "path"
  std::string Error;       // "error": "не удалось сохранить <path>: <cause>"
};

// What a backup of one game did: the snapshots made and each location that
// failed. Both empty means nothing had changed.
struct BackupOutcome {
  std::vector<domain::Snapshot> Made;   // "snapshots"
  std::vector<LocationFailure> Failed;  // "failures"
};

// What a backup of every game did.
struct BackupAllOutcome {
  int64_t Created = 0;                  // "created": new snapshots
  std::vector<LocationFailure> Failed;  // "failures": by game name, then path
};

// A restore's progress report: the payload of "restore:progress".
struct RestoreProgress {
  std::string SnapshotID;  // "snapshotId"
  std::string Phase;       // "phase": "backup", "extract" or "verify"
  int64_t Done = 0;        // "done"
  int64_t Total = 0;       // "total"
};

struct RestoreResult {
  std::string Dest;                  // "dest": the location's path
  int64_t Files = 0;                 // "files": entries written
  int64_t Bytes = 0;                 // "bytes": their uncompressed bytes
  int64_t Verified = 0;              // "verified": written files that passed the check
  std::string PreRestoreSnapshotID;  // "preRestoreSnapshotId"
  bool PreRestoreUnchanged = false;  // "preRestoreUnchanged"
  // Archive entries left alone because another game's save location holds
  // them: how many, and the first one's path ("" when none).
  int64_t SkippedOtherGame = 0;       // "skippedOtherGame"
  std::string FirstSkippedOtherGame;  // "firstSkippedOtherGame"
  // The snapshot of an earlier restore into this location that never
  // finished (killed or failed part-way), found when this one began; "" when
  // there was none.
  std::string InterruptedSnapshotID;  // "interruptedSnapshotId"
};

// What a migration copied: the files written and those left alone because
// another game's save location inside the destination holds them.
struct MigrateResult {
  int64_t Files = 0;                  // "files"
  int64_t SkippedOtherGame = 0;       // "skippedOtherGame"
  std::string FirstSkippedOtherGame;  // "firstSkippedOtherGame"
};

// What a reconcile of the backup root did: the result of `Reconcile` and the
// payload of "reconcile:done" (keys in this order).
struct ReconcileResult {
  int64_t ScannedManifests = 0;  // "scannedManifests": manifests taken up, unreadable ones too
  int64_t ImportedSnaps = 0;     // "importedSnapshots": rows inserted
  int64_t AlreadyKnown = 0;      // "alreadyKnown": manifests whose snapshot row existed
  int64_t CreatedGames = 0;      // "createdGames"
  int64_t CreatedLocations = 0;  // "createdLocations"
  int64_t OrphanZips = 0;        // "orphanZips": archives no parsed manifest claimed
  int64_t OrphanManifests = 0;   // "orphanManifests": readable manifests without archive
  int64_t DeadSnapshots = 0;     // "deadSnapshots": rows deleted, their archive missing
  // "refusedArchives": archives beside a parsed manifest that were not
  // imported (its location not one a game could have, or the archive
  // disagreeing with it); the reason of each is in the log.
  int64_t RefusedArchives = 0;

  bool operator==(const ReconcileResult&) const = default;
};

// The regular files under a folder and their bytes (`UsageOf`).
struct RootUsage {
  std::string Path;   // "path": the folder as given
  int64_t Files = 0;  // "files"
  int64_t Bytes = 0;  // "bytes"
};

// A backup-root move's progress, reported after each file.
struct RelocateProgress {
  int64_t Done = 0;        // "done": files handled (copied or already present)
  int64_t Total = 0;       // "total"
  int64_t DoneBytes = 0;   // "doneBytes"
  int64_t TotalBytes = 0;  // "totalBytes"
};

// What a backup-root move did.
struct RelocateResult {
  std::string OldRoot;       // "oldRoot": absolute; "" when none was set
  std::string NewRoot;       // "newRoot": trimmed and absolute
  int64_t Copied = 0;        // "copied"
  int64_t AlreadyThere = 0;  // "alreadyThere": identical in the new root, not copied
  int64_t Bytes = 0;         // "bytes": copied bytes
  int64_t Rebased = 0;       // "rebased": snapshot rows whose archive path changed
  int64_t RemovedOld = 0;    // "removedOld"
  int64_t LeftInOld = 0;     // "leftInOld": changed, unreadable or undeletable old files
};

nlohmann::ordered_json ToJSON(const RootUsage& u);
nlohmann::ordered_json ToJSON(const RelocateProgress& p);
nlohmann::ordered_json ToJSON(const RelocateResult& r);
nlohmann::ordered_json ToJSON(const RestoreProgress& p);
nlohmann::ordered_json ToJSON(const RestoreResult& r);
nlohmann::ordered_json ToJSON(const MigrateResult& r);
nlohmann::ordered_json ToJSON(const ReconcileResult& r);
nlohmann::ordered_json ToJSON(const LocationFailure& f);
nlohmann::ordered_json ToJSON(const BackupOutcome& o);
nlohmann::ordered_json ToJSON(const BackupAllOutcome& o);

// The content hash of a manifest's file list (ContentHash over a sorted copy;
// the manifest keeps its order). A null list hashes as an empty one.
std::string computeContentHashFromManifest(
    const std::optional<std::vector<domain::SnapshotFile>>& files);

using ProgressFunc = std::function<void(const RestoreProgress&)>;
using RelocateProgressFunc = std::function<void(const RelocateProgress&)>;

// Counts the regular files under `path` and their sizes. Unreadable entries
// are passed over, links are not followed (a root that is a link to a folder
// is followed); a missing folder gives zeros. Takes no lock; never fails.
RootUsage UsageOf(const std::string& path);
using SaveConfigFunc = std::function<Status()>;
// The game being launched or run right now, as a restore asks for it.
struct ActiveGame {
  std::string ID;
  std::string Name;
};
// The current active game, or none while no game is launching or running.
using RunStateFunc = std::function<std::optional<ActiveGame>()>;

struct EngineOptions {
  const Clock* clock = nullptr;  // snapshot times; the system clock when null
  int threads = 0;               // hashing and compressing threads; 0 = cores
  // The machine whose own folders a reconcile keeps out, through which a
  // relative path is read as a Windows one and whose Steam places a restore
  // reads; Reconcile, RelocateRoot and the restores need it.
  platform::MachineSource machine;
};

class Engine {
 public:
  // The settings record, the store and the save function must outlive the
  // engine.
  Engine(config::Config& cfg, sqlite::Store& db, SaveConfigFunc saveConfig,
         EngineOptions opts = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Snapshots every existing save location of the game (ordered by path).
  // Returns the new snapshots and the locations that failed (both empty when
  // nothing changed). Fails with the store's error when the game or its
  // locations cannot be read; a failing location is logged (WARN
  // "snapshot"), named in `Failed` ("не удалось сохранить <path>: <cause>")
  // and the next one is tried. An ended context stops early (a location
  // being written is cut short and leaves no archive) and returns what was
  // made, without error.
  Result<BackupOutcome> BackupGame(const Context& ctx, const std::string& gameID,
                                   const domain::Trigger& trigger);

  // As BackupGame, but an ended context returns its error, "mtp://" paths are
  // skipped before the existence test, and the first failing location ends it
  // with "бэкап <path>: <cause>". On failure `partial`, when given, holds
  // the snapshots made before it.
  Result<std::vector<domain::Snapshot>> BackupGameStrict(
      const Context& ctx, const std::string& gameID, const domain::Trigger& trigger,
      std::vector<domain::Snapshot>* partial = nullptr);

  // BackupGame for every game by name; a game whose rows cannot be read is
  // logged (WARN "backup all") and skipped. Returns the number of new
  // snapshots and every location that failed.
  Result<BackupAllOutcome> BackupAll(const Context& ctx, const domain::Trigger& trigger);

  // Removes the row, and its archive and manifest (either may be gone
  // already) unless another row names the same archive. An unknown id gives
  // the store's "not found".
  Status DeleteSnapshot(const std::string& id);

  // Puts the files of a snapshot back into its location, after a "preRestore"
  // safety snapshot of what is there (which retention never deletes the
  // restored snapshot for). Overwrite false leaves existing files alone.
  // Entries inside another game's location within this one are skipped and
  // counted. Nothing is written through a link inside the location. An
  // archive whose sizes exceed the free space or any real compression is
  // refused before the safety snapshot; an entry holding more or fewer bytes
  // than its header says fails. A restore that never finished is found by its
  // marker and reported (WARN "restore interrupted", interruptedSnapshotId).
  // Every written file is checked against the archive's CRC-32. Errors:
  // "архив снэпшота не открывается: ...", "не удалось сохранить текущий сейв
  // перед восстановлением — ничего не тронуто: ...", "zip-slip detected: <entry>",
  // "запись <path>: ...", "проверка не прошла: <path> не совпадает с архивом",
  // the context's error, launchers::RestoreLocation's texts for a location in
  // a Proton prefix that moved. On failure `partial`, when given, holds what
  // was done.
  // `progress` (may be empty) is called on this thread.
  Result<RestoreResult> RestoreWithProgress(const Context& ctx, const std::string& snapshotID,
                                            bool overwrite, const ProgressFunc& progress,
                                            RestoreResult* partial = nullptr);

  // Removes the temporary files that restores killed part-way left in their
  // locations (those whose marker is still in the backup root), leaving the
  // markers for the next restore to report. Takes `mu`; what the start-up
  // runs before anything restores.
  void RemoveRestoreLeftovers();

  // RestoreWithProgress without progress; the result is dropped.
  Status Restore(const Context& ctx, const std::string& snapshotID, bool overwrite);

  // The restore as the window asks for it: refused with "<game> сейчас
  // запущена — закройте игру, иначе она перезапишет восстановленный сейв"
  // while `runState` names the snapshot's game as the active one.
  Result<RestoreResult> RestoreSnapshot(const Context& ctx, const std::string& snapshotID,
                                        bool overwrite, const RunStateFunc& runState,
                                        const ProgressFunc& progress);

  // Copies the content of one save location of a game into another, after a
  // "preMigrate" snapshot of every location of the game; the source is never
  // changed. Errors: "источник и назначение совпадают", "источник: ...",
  // "назначение: ...", "локации принадлежат разным играм", "источник
  // недоступен: ...", "назначение находится внутри источника", "не удалось
  // сохранить сейвы перед переносом — ничего не тронуто: ...", "копирование:
  // ...", "копирование файла: ...". Files inside another game's location
  // within the destination are never overwritten; `result`, when given, says
  // what was copied and skipped.
  Status MigrateSave(const Context& ctx, const std::string& gameID, const std::string& srcID,
                     const std::string& dstID, MigrateResult* result = nullptr);

  // Brings the snapshots table in line with the archives in the backup root:
  // imports every "<game folder>\*.json" manifest whose snapshot has no row
  // and whose archive no row names (creating its game and save location when
  // unknown), counts archives and
  // manifests without their partner (never touching them), and deletes rows
  // whose archive file is gone. Manifests are outside input: one whose
  // location no game could have (a drive root, the home or a dot-file of it,
  // the program's own folders; WARN "reconcile: resolve location"), or whose
  // archive does not hold exactly the listed files (WARN "reconcile: archive
  // disagrees with its manifest") is not imported. Temporary archives that no
  // writer holds any more are removed. Folders whose names begin with "." are not
  // read. An empty or missing root gives zeros. Fails only when the root
  // cannot be listed. Takes no lock; blocks on
  // file and database I/O. An ended context stops the import loop early.
  Result<ReconcileResult> Reconcile(const Context& ctx);

  // Moves the backup root to `newFolder`: refuses a move that cannot work
  // before copying anything, copies every regular file of the old root
  // through "<dest>.vtmove-tmp" and checks the SHA-256 of the bytes read back,
  // rewrites the snapshots' archive paths in one transaction, switches and
  // saves the setting, and only then, when `deleteOld`, deletes the old files
  // still equal to what was copied. Any failure before the switch removes
  // what this move created and leaves the database and the setting as they
  // were; nothing of the old root is touched before the switch. Files found
  // identical in the new folder (an earlier interrupted move) are not copied
  // again. A new folder CheckRootPlace refuses is refused with its error.
  // Errors: "не указана новая папка", "новая папка совпадает с
  // текущей", "новая папка не может быть внутри текущей (или наоборот)",
  // "не удалось создать папку: ...", "не удалось прочитать текущую папку:
  // ...", "чтение <rel>: ...", "в новой папке уже есть другие файлы с теми же
  // именами (<n>), например: ...", "запись отметки переноса: ...",
  // "копирование <rel>: ...", "обновление базы:
  // ...", "сохранение настроек: ...", the context's error. Holds `mu`
  // throughout; `progress` (may be empty) is called on this thread after each
  // file and must not call into the engine.
  Result<RelocateResult> RelocateRoot(const Context& ctx, const std::string& newFolder,
                                      bool deleteOld, const RelocateProgressFunc& progress);

  // Removes the "<name>.vtmove-tmp" files a move that never ended (the
  // process was killed) left in the folder it copied into, which RelocateRoot
  // records in the data folder while it runs, then the record. Nothing else
  // is touched; a folder that is not there keeps its record for a later
  // start. Takes `mu`; what the start-up runs before anything moves.
  void RemoveMoveLeftovers();

  // ---- used by the other operations of this package ----

  // The game a manifest belongs to: by "gameId", by Steam app id, by the
  // title slug of the name (util::TitleSlug), else a new game (`created`
  // true) with that slug. Fails with the store's error.
  Result<domain::Game> findOrCreateGame(const domain::SnapshotManifest& m, bool& created);
  // The id of that game, found or as it would be created.
  std::string gameIDFor(const domain::SnapshotManifest& m);
  // The game's save location at the manifest's path, else a new one (hint
  // "reconciled", kind "custom" when the manifest has none).
  Result<domain::SaveLocation> findOrCreateLocation(const domain::Game& game,
                                                    const domain::SnapshotManifest& m,
                                                    bool& created);
  // Every snapshot row whose archive path cannot be queried. A game whose
  // rows cannot be read counts as having none; fails when games cannot.
  Result<std::vector<domain::Snapshot>> deadSnapshots();

  // One location: compare, write, record, thin out. std::nullopt when nothing
  // had to be written (no files, or content equal to the newest snapshot).
  // `spared` is never deleted by the retention that follows. Takes `mu`.
  // An ended `ctx` (checked at every file and every block read) fails with
  // ctx.Err() and leaves no archive: the temporary one is removed.
  Result<std::optional<domain::Snapshot>> snapshotLocation(const Context& ctx,
                                                           const domain::Game& game,
                                                           const domain::SaveLocation& loc,
                                                           const domain::Trigger& trigger);
  Result<std::optional<domain::Snapshot>> snapshotLocationKeep(const Context& ctx,
                                                               const domain::Game& game,
                                                               const domain::SaveLocation& loc,
                                                               const domain::Trigger& trigger,
                                                               const std::string& spared);

  // Lists and hashes the files of a location (a folder or a single file).
  // Unreadable files, folders that cannot be listed ("<rel>/") and names
  // that cannot be stored inside a folder are left out and named in
  // `leftOut`; a path that
  // cannot be read fails with the file layer's error; an ended `ctx` fails
  // with ctx.Err().
  Result<ScanResult> scanFiles(const Context& ctx, const std::string& path) const;

  // Deletes the oldest snapshots of the location beyond "retentionKeepN"
  // (any trigger), never `spared`. Failures are ignored.
  void applyRetention(const std::string& locationID, const std::string& spared);

  std::mutex mu;  // the engine lock; not re-entrant

 private:
  std::optional<domain::Game> findGame(const domain::SnapshotManifest& m);

  config::Config& cfg_;
  sqlite::Store& db_;
  SaveConfigFunc saveConfig_;
  const Clock& clock_;
  int threads_;
  platform::MachineSource machine_;
  // Per location id, the files its last snapshot (or skip) saw: a look that
  // sees them alike hashes before it archives. Under `mu`.
  std::map<std::string, std::vector<FileStamp>> lastSeen_;
};

}  // namespace velmorant::backup

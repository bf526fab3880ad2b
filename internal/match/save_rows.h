// Package match: the save-location rows the scans write.
//
//   if (auto t = match::measurePath(path); t && t->files > 0)
//     match::storeLocation(*store, match::saveLocationRow(game.ID, path, "pirate", *t));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/match/save_paths.h"
#include "internal/platform/fs/fs.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Ops;
}

namespace velmorant::match {

// A save folder's total bytes, file count and newest time (DirSizeAndCount)
// without the temporary files a restore leaves behind when it is interrupted:
// those are never saves. Zeros for a missing folder. Reads the file system.
fs::DirTotals saveFolderTotals(std::string_view folder);

// saveFolderTotals of a folder; a file's own size, a count of 1 and its time
// (zeros for a restore's temporary file); nullopt when the path cannot be
// queried. Reads the file system.
std::optional<fs::DirTotals> measurePath(std::string_view path);
// The same for a candidate whose kind is known: a folder is measured without
// asking the file system again what it is.
std::optional<fs::DirTotals> measurePath(const pathCand& cand);

// Whether a template is a pattern: it holds a glob character, or its
// rendering does (an unset placeholder renders as "*").
bool isPattern(std::string_view tmpl, std::string_view rendered);

// The save candidates one template gives from the existing paths its
// rendering reached (`found`, in glob order, each with its kind): those of a
// plain path (`pattern` false) as they are; of a pattern, its folders as they
// are, then its files grouped by folder in order of first match, the folder
// standing for its files unless fewer than five of them sit in a folder of
// more than 10 MiB. With `claimed` (path keys), a group whose folder is
// claimed, or whose files all are, is settled without measuring the folder:
// nothing of it is new either way. Every pass that turns templates into
// locations goes through it, so that they agree on a path. Reads the file
// system (folder sizes).
std::vector<pathCand> templateCandidates(bool pattern, std::vector<pathCand> found,
                                         const ClaimedSet* claimed = nullptr);

// The row for `path` of the game: id SaveLocationID(gameID, path), kind from
// classifySaveKind (or `kind` when given), the hint, the measured totals,
// watching on, no junction.
domain::SaveLocation saveLocationRow(std::string_view gameID, std::string_view path,
                                     std::string_view hint, const fs::DirTotals& totals,
                                     std::string_view kind = "");

// Stores a found location of row.GameID the way the de-duplication of a
// whole-library pass would leave it, so that an unchanged machine writes
// nothing: false (nothing written) when the path lies inside another
// location of the game, or holds one that has snapshots (which the
// de-duplication would otherwise drop, backups and all); a path the game already has (in any letter
// case) updates only that row's size, file count and time, keeping its id, path, hint, kind and
// flags, except that watching is switched on when `row` has it on; otherwise the row is upserted.
// True when the path is now a location of the game; the store's error otherwise.
Result<bool> storeLocation(const sqlite::Ops& db, domain::SaveLocation row);
// The same against `stored`, the game's rows ordered by path as the store
// lists them (instead of reading them), kept in step with what is written.
Result<bool> storeLocation(const sqlite::Ops& db, domain::SaveLocation row,
                           std::vector<domain::SaveLocation>& stored);
// The same for saveLocationRow(gameID, path, hint, totals) against `stored`,
// the game's rows ordered by path as the store lists them (instead of reading
// them), kept in step with what is written; the row is made only when the
// path is new to the game (an unchanged library makes none).
Result<bool> storeLocation(const sqlite::Ops& db, std::string_view gameID, std::string_view path,
                           std::string_view hint, const fs::DirTotals& totals,
                           std::vector<domain::SaveLocation>& stored);

// After a scan: the rows reconcile made again after a database loss (hint
// "reconciled", unwatched) whose folder or file is on the disk are watched,
// as the rows a scan finds are; a location added by hand is never found by
// a scan, so nothing else would switch its watching on again. Returns how
// many rows were switched on; the store's error otherwise.
Result<int64_t> watchReconciledLocations(const sqlite::Ops& db);

}  // namespace velmorant::match

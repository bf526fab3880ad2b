// Package match: the save-location rows the scans write.
//
//   if (auto t = match::measurePath(path); t && t->files > 0)
//     store->UpsertSaveLocation(match::saveLocationRow(game.ID, path, "pirate", *t));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/domain.h"
#include "internal/util/folders.h"

namespace velmorant::match {

// A folder's total bytes, file count and newest time (DirSizeAndCount); a
// file's own size, a count of 1 and its time; nullopt when the path cannot be
// queried. Reads the file system.
std::optional<util::DirTotals> measurePath(std::string_view path);

// The row for `path` of the game: id SaveLocationID(gameID, path), kind from
// classifySaveKind (or `kind` when given), the hint, the measured totals,
// watching on, no junction.
domain::SaveLocation saveLocationRow(std::string_view gameID, std::string_view path,
                                     std::string_view hint, const util::DirTotals& totals,
                                     std::string_view kind = "");

}  // namespace velmorant::match

// The layout of the backup root, in one place.
//
//   <root>\<Slug(game name)>\<stamp>__<path hash>[-<n>].zip   the archive
//   <root>\<Slug(game name)>\<stamp>__<path hash>[-<n>].json  its manifest
//
// - the game folder is the slug, so a rename of the game keeps its folder
//   readable by people and games whose names slug alike share it;
// - the stamp (UTC, "20250131T235959Z") sorts by time and names the second;
// - the path hash (8 hex digits of SHA-1 of the location's stored path) keeps
//   two locations of one game apart within the same second;
// - the counter "-2", "-3", ... keeps two snapshots of one location within the
//   same second apart, and enters the snapshot id with the stamp, so two
//   writers of the same content in the same second get two rows;
// - an archive is written as "<archive>.tmp" and renamed when complete; the
//   writer holds a lock on it meanwhile, so a ".zip.tmp" nobody holds is the
//   leftover of a killed writer;
// - folders whose names begin with "." belong to other features;
// - a restore writes each file as "<file>.vtrestore.tmp" in the file's own
//   folder and renames it over the file; a file whose name leaves no room
//   for the suffix (255 bytes in all) is written as
//   ".vt-<16 hex digits of SHA-1 of the name>.vtrestore.tmp" instead; such
//   names are never saves;
// - a restore in progress is marked by "<root>\.restore\<location id>.json",
//   written before its first file and removed once every file is verified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant::backup {

inline constexpr std::string_view kArchiveExt = ".zip";
inline constexpr std::string_view kManifestExt = ".json";
inline constexpr std::string_view kArchiveTempSuffix = ".tmp";
inline constexpr std::string_view kRestoreTempSuffix = ".vtrestore.tmp";
// The format version of the snapshot manifest, stored in its "appVersion"
// field (not the program version).
inline constexpr std::string_view kManifestFormatVersion = "0.1.0";
inline constexpr std::string_view kMtpPrefix = "mtp://";
inline constexpr std::string_view kRestoreMarkerFolder = ".restore";
// The largest manifest read from the root: a file list of some 200,000
// files. Anything larger is not a manifest this program wrote.
inline constexpr int64_t kMaxManifestBytes = int64_t(32) << 20;

// The longest file name the host's file systems take (NAME_MAX).
inline constexpr size_t kMaxNameBytes = 255;

// The temporary name a restore (or a migration) writes `fileName` (the last
// element only) under: "<name>.vtrestore.tmp", or a short name of its own
// when that would exceed kMaxNameBytes.
std::string RestoreTempName(std::string_view fileName);

// Whether a file name (the last element) is a restore's or migration's
// temporary file: the scan and the snapshot leave such files out.
inline bool IsRestoreTempName(std::string_view fileName) {
  return fileName.size() > kRestoreTempSuffix.size() && fileName.ends_with(kRestoreTempSuffix);
}

// The folder of the markers of restores in progress.
inline std::string RestoreMarkerFolder(std::string_view backupRoot) {
  std::string p(backupRoot);
  if (!p.ends_with('\\')) p += '\\';
  return p + std::string(kRestoreMarkerFolder);
}

// The marker of a restore in progress into the location `locationID`.
inline std::string RestoreMarkerPath(std::string_view backupRoot, std::string_view locationID) {
  return RestoreMarkerFolder(backupRoot) + "\\" + std::string(locationID) +
         std::string(kManifestExt);
}

// The first 8 hex digits of SHA1Hex of the location's path as stored.
std::string shortHash(std::string_view locationPath);

// "<stamp>__<hash>" for counter 1, "<stamp>__<hash>-<counter>" above.
std::string BaseName(std::string_view stamp, std::string_view hash, int counter);

// The stamp as it enters the snapshot id: the stamp itself for counter 1,
// "<stamp>-<counter>" above, as in the base name.
std::string IDStamp(std::string_view stamp, int counter);

// The counter of an archive file name "<stamp>__<hash>-<n>.zip" written at
// `stamp`; 1 for a name without counter or one not made at that stamp.
int CounterOf(std::string_view archiveName, std::string_view stamp);

// Whether a file name is an archive being written ("<base>.zip.tmp").
bool IsArchiveTempName(std::string_view name);

// "snap_" + 16 hex digits of SHA1Hex("<game>|<location>|<stamp>|<content hash>").
std::string snapshotID(std::string_view gameID, std::string_view locationID, std::string_view stamp,
                       std::string_view contentHash);

// The game folder: the backup root joined with Slug of the game's name.
std::string GameFolder(std::string_view backupRoot, std::string_view gameName);

// Whether `path` is the backup root or lies below it (cleaned, compared
// case-insensitively on element boundaries). False when either is empty.
// Other features keep their own folders out of the root with it.
bool InsideBackupRoot(std::string_view path, std::string_view backupRoot);

// The manifest beside an archive: its final ".zip" replaced by ".json".
std::string ManifestPathFor(std::string_view archivePath);

}  // namespace velmorant::backup

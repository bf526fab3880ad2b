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
//   same second apart;
// - an archive is written as "<archive>.tmp" and renamed when complete;
// - folders whose names begin with "." belong to other features.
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

// "YYYYMMDDTHHMMSSZ" of a Unix time in UTC.
std::string Stamp(int64_t unixSeconds);

// The first 8 hex digits of SHA1Hex of the location's path as stored.
std::string shortHash(std::string_view locationPath);

// "<stamp>__<hash>" for counter 1, "<stamp>__<hash>-<counter>" above.
std::string BaseName(std::string_view stamp, std::string_view hash, int counter);

// "snap_" + 16 hex digits of SHA1Hex("<game>|<location>|<stamp>|<content hash>").
std::string snapshotID(std::string_view gameID, std::string_view locationID, std::string_view stamp,
                       std::string_view contentHash);

// The game folder: the backup root joined with Slug of the game's name.
std::string GameFolder(std::string_view backupRoot, std::string_view gameName);

// The manifest beside an archive: its final ".zip" replaced by ".json".
std::string ManifestPathFor(std::string_view archivePath);

}  // namespace velmorant::backup

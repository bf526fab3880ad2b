// Whether the manifest beside an archive vouches for it: what tells a
// snapshot this program wrote (bound by the sizes its manifest lists) from an
// archive of unknown origin (bound by the expansion ratio of zip_read.h).
//
//   auto listed = backup::VouchedSizes(snap.ArchivePath, snap.ContentHash);
//   Status st = archive->CheckSizes(entries, dest, listed ? &*listed : nullptr);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant::backup {

// The size of each file by name as the manifest beside `archivePath` lists
// it, when that manifest vouches for the archive: it can be read and parsed,
// names each file once with a size and a SHA-256, its sizes add up to its
// total, and, when `contentHash` is not empty, its file list has that content
// hash (the one the snapshot's row holds). std::nullopt otherwise. Reads the
// manifest only; any thread.
std::optional<std::map<std::string, int64_t>> VouchedSizes(std::string_view archivePath,
                                                           std::string_view contentHash);

}  // namespace velmorant::backup

// The manifest beside an archive: reading it, and whether it vouches for the
// archive — what tells a snapshot this program wrote (bound by the sizes its
// manifest lists, each entry held to its listed SHA-256 as it is written)
// from an archive of unknown origin (bound by the expansion ratio of
// zip_read.h).
//
//   auto listed = backup::VouchedFiles(snap.ArchivePath, snap.ContentHash);
//   const zip::Listing* l = listed ? &*listed : nullptr;
//   Status st = archive->CheckSizes(entries, dest, l);
//   ... archive->CopyTo(ctx, entry, out, l);
#pragma once

#include <optional>
#include <string_view>

#include "internal/domain/domain.h"
#include "internal/util/context.h"
#include "internal/util/error.h"
#include "internal/zip/zip_read.h"

namespace velmorant::backup {

// The manifest at `manifestPath`, read (a regular file of at most
// kMaxManifestBytes, never through a link) and parsed. The one reader of
// manifests: restore, reconcile and the console's backups use it.
Result<domain::SnapshotManifest> ReadManifest(std::string_view manifestPath);

// The file list of the manifest beside a snapshot's archive when it vouches
// for it: it can be read and parsed, names each file once with a size and a
// SHA-256, its sizes add up to its total, and its file list has the content
// hash `contentHash` of the snapshot's row (an empty one vouches for
// nothing). std::nullopt otherwise. Reads the manifest only; any thread.
std::optional<zip::Listing> VouchedFiles(std::string_view archivePath,
                                         std::string_view contentHash);

// For an archive no row names (a console backup): the manifest beside it has
// no content hash to be compared with, so it vouches only once the archive
// has been read through and every entry found as it lists (name, size and
// SHA-256; nothing missing, nothing more). Reads the whole archive, never an
// entry past its listed size, and writes nothing. std::nullopt otherwise.
std::optional<zip::Listing> VouchedByManifestAlone(const Context& ctx,
                                                   std::string_view archivePath);

}  // namespace velmorant::backup

// Package-private helpers of the engine: a tree walk over Windows-form
// folders, file readers for the archive writer and the file hash. Each takes
// the operation's context and ends with its error once it has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/context.h"
#include "internal/util/error.h"
#include "internal/zip/zip_writer.h"

namespace velmorant::domain {
struct SaveLocation;
struct SnapshotFile;
}  // namespace velmorant::domain
namespace velmorant::sqlite {
class Store;
}

namespace velmorant::backup::detail {

struct TreeEntry {
  std::string path;   // Windows form
  std::string rel;    // relative to the walk's root, "/" between names
  fs::FileInfo info;  // without following links
};

// Visits every entry below `root` (not `root` itself) in name order, without
// following links; a folder is visited before its content. A name holding
// "\" (possible on Linux, never on Windows) cannot be named in Windows form
// and is passed over. A folder that cannot be listed (the root included) is
// passed over when `listErrors` is false, else its error ends the walk. A
// failing `visit` ends the walk with its error, and so does an ended `ctx`
// (checked before each entry) with ctx.Err().
Status walkTree(const Context& ctx, const std::string& root, bool listErrors,
                const std::function<Status(const TreeEntry&)>& visit);

// A zip reader over a file opened through the file layer.
Result<std::unique_ptr<zip::Reader>> openReader(const std::string& path);

// Opens a regular file for reading, following links. The open never waits
// (non-blocking), and anything but a regular file on the open descriptor
// (FIFO, socket, device node) fails with "open <path>: not a regular file",
// so no reader hangs on a special file in a save folder.
Result<fs::File> openRegular(const std::string& path);

struct FileDigest {
  std::string sha256;
  int64_t bytes = 0;  // bytes read: the size of what an archive of it holds
  int64_t mtime = 0;  // modification time of the file read (a link's target)
};
// Reads the whole regular file (openRegular) into a SHA-256. An ended `ctx`
// (checked before each block of util::ChunkBuffer's size) fails with ctx.Err().
Result<FileDigest> hashFile(const Context& ctx, const std::string& path);

// Checks an archive against a manifest's file list: the archive holds
// exactly the listed names, each entry's bytes have the listed size and
// SHA-256 (read without trusting the archive's own size fields, stopping
// past the listed size), and the sizes add up to `totalBytes`. Fails with
// "<archive>: ..." naming the first disagreement. Reads the whole archive;
// an ended `ctx` (checked between blocks) fails with ctx.Err().
Status checkArchiveAgainst(const Context& ctx, const std::string& archivePath,
                           const std::vector<domain::SnapshotFile>& files, int64_t totalBytes);

// Sets the location's size, file count and newest time from its tree when
// that holds a file, and stores it; a failure is ignored.
void refreshLocation(sqlite::Store& db, domain::SaveLocation loc);

}  // namespace velmorant::backup::detail

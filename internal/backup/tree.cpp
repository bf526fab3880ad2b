/*
 * Walks a folder tree depth first, handing its entries to a callback, and opens regular files for
 * reading or hashing. walkTree checks the context and leaves the recursion to walkDir, whose first
 * failing status travels up through the levels and ends the walk. openReader and hashFile both
 * open through openRegular, so a special file is refused before a byte is read.
 */
#include "internal/backup/tree.h"

#include <fmt/format.h>

#include "internal/platform/winpath/winpath.h"
#include "internal/util/chunk_buffer.h"
#include "internal/util/sha256.h"

namespace velmorant::backup::detail {
namespace {

using PassedFunc = std::function<void(const std::string& rel)>;

Status walkDir(const Context& ctx, const std::string& dir, const std::string& rel, bool listErrors,
               const std::function<Status(const TreeEntry&)>& visit, const PassedFunc& passed) {
  auto list = fs::ReadDir(dir);
  if (!list) {
    if (listErrors) return Fail(list.error());
    // An unlistable root has an empty rel and goes unreported: the caller sees Ok and no visits.
    if (passed && !rel.empty()) passed(rel + "/");
    return Ok();
  }
  for (const fs::FileInfo& info : *list) {
    if (ctx.Done()) return Fail(ctx.Err());
    std::string entryRel = rel.empty() ? info.name : rel + "/" + info.name;
    // Tested before the join, where the "\" would read as a separator: "a\b" would look like b
    // inside a.
    if (info.name.find('\\') != std::string::npos) {
      if (passed) passed(entryRel);
      continue;
    }
    TreeEntry e{.path = winpath::Join(dir, info.name), .rel = std::move(entryRel), .info = info};
    if (auto st = visit(e); !st) return st;
    // A link to a folder is visited but not entered, so a link to a parent cannot loop the walk.
    if (info.isDir && !info.isSymlink) {
      if (auto st = walkDir(ctx, e.path, e.rel, listErrors, visit, passed); !st) return st;
    }
  }
  return Ok();
}

class FileReader : public zip::Reader {
 public:
  explicit FileReader(fs::File f) : f_(std::move(f)) {}
  Result<size_t> Read(std::span<char> buf) override { return f_.Read(buf); }
  Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
    return f_.ReadAt(buf, static_cast<int64_t>(offset));
  }

 private:
  fs::File f_;
};

}  // namespace

Result<fs::File> openRegular(const std::string& path, fs::FileInfo* info) {
  return fs::File::OpenRegular(path, true, info);
}

Status walkTree(const Context& ctx, const std::string& root, bool listErrors,
                const std::function<Status(const TreeEntry&)>& visit, const PassedFunc& passed) {
  // An empty root never reaches the check inside walkDir's loop.
  if (ctx.Done()) return Fail(ctx.Err());
  return walkDir(ctx, root, "", listErrors, visit, passed);
}

std::string archiveIdentity(const std::string& path) {
  // The form depends on whether the file exists, so compare identities taken in the same state.
  if (auto info = fs::Stat(path)) return fmt::format("{}:{}", info->dev, info->ino);
  if (auto host = fs::HostPath(path)) return *host;
  return winpath::Key(path);
}

Result<std::unique_ptr<zip::Reader>> openReader(const std::string& path) {
  auto f = openRegular(path);
  if (!f) return Fail(f.error());
  return std::unique_ptr<zip::Reader>(std::make_unique<FileReader>(std::move(*f)));
}

Result<FileDigest> hashFile(const Context& ctx, const std::string& path) {
  if (ctx.Done()) return Fail(ctx.Err());
  fs::FileInfo info;
  auto f = openRegular(path, &info);
  if (!f) return Fail(f.error());
  std::span<char> buf = util::ChunkBuffer();
  util::Sha256 h;
  FileDigest d;
  // Taken at the open, so a write during the read does not show here.
  d.mtime = info.mtimeSec;
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    auto n = f->Read(buf);
    if (!n) return Fail(n.error());
    // An empty file ends here at once, with 0 bytes and the hash of empty input.
    if (*n == 0) break;
    h.Update(std::string_view(buf.data(), *n));
    d.bytes += static_cast<int64_t>(*n);
  }
  d.sha256 = h.HexDigest();
  return d;
}

}  // namespace velmorant::backup::detail

// Package-private helpers of the engine: a tree walk over Windows-form
// folders, file readers for the archive writer and the file hash. Each takes
// the operation's context and ends with its error once it has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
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
// (checked before each entry) with ctx.Err(). What is passed over, when
// `passed` is given, is told to it by rel: a name holding "\" as it is, a
// folder below the root that could not be listed as "<rel>/".
Status walkTree(const Context& ctx, const std::string& root, bool listErrors,
                const std::function<Status(const TreeEntry&)>& visit,
                const std::function<void(const std::string& rel)>& passed = nullptr);

// What an archive is on the host, whatever path spells it (another drive
// letter, the Z: twin of a folder, a link): "<device>:<inode>" of the file
// when it exists, else its host path after the drive map, else its
// case-folded spelling. Two rows name one archive when these are equal.
std::string archiveIdentity(const std::string& path);

// A zip reader over a file opened through the file layer; it reads at
// offsets too (an entry of it may be `positional`).
Result<std::unique_ptr<zip::Reader>> openReader(const std::string& path);

// Opens a regular file for reading, following links. The open never waits
// (non-blocking), and anything but a regular file on the open descriptor
// (FIFO, socket, device node) fails with "open <path>: not a regular file",
// so no reader hangs on a special file in a save folder. `info`, when given,
// gets the open file's information.
Result<fs::File> openRegular(const std::string& path, fs::FileInfo* info = nullptr);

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

// Runs task(0) .. task(n-1) on up to `threads` worker threads (0 = cores)
// while the calling thread takes the results in index order, so that its
// progress reports and its choice of the first failure do not depend on the
// threads. `worker` is called once on each worker thread and gives the task
// that thread runs: what it captures (a reader of its own, a resolve scope)
// belongs to that thread and ends with it.
template <class T>
class InOrder {
 public:
  using Task = std::function<T(size_t)>;
  InOrder(size_t n, int threads, std::function<Task()> worker)
      : worker_(std::move(worker)), slots_(n) {
    size_t t = threads > 0 ? size_t(threads) : std::max(1u, std::thread::hardware_concurrency());
    t = std::min(t, n);
    for (size_t k = 0; k < t; k++) pool_.emplace_back([this] { work(); });
  }
  ~InOrder() { Stop(); }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // The result of task k once it has run. Not after Stop.
  T& Wait(size_t k) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slots_[k].has_value(); });
    return *slots_[k];
  }

  // Starts no further task and waits for the running ones. Then Ran tells
  // which tasks ran.
  void Stop() {
    stop_ = true;
    pool_.clear();
  }
  // After Stop: task k's result, or nullptr when it never ran.
  T* Ran(size_t k) { return slots_[k] ? &*slots_[k] : nullptr; }

 private:
  void work() {
    Task task = worker_();
    for (size_t i = next_++; i < slots_.size() && !stop_; i = next_++) {
      T r = task(i);
      {
        std::lock_guard lock(mu_);
        slots_[i].emplace(std::move(r));
      }
      cv_.notify_all();
    }
  }

  std::function<Task()> worker_;
  std::vector<std::optional<T>> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> pool_;  // last: joined before the rest goes
};

// Sets the location's size, file count and newest time from its tree when
// that holds a file, and stores it; a failure is ignored. `totals`, when
// given, are the tree's as fs::DirSizeAndCount found them a moment ago.
void refreshLocation(sqlite::Store& db, domain::SaveLocation loc,
                     std::optional<fs::DirTotals> totals = std::nullopt);

}  // namespace velmorant::backup::detail

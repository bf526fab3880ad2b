/*
 * Wraps descriptors as owning file objects, syncs files and folders to disk, and writes outputs
 * under a temporary name first. File::Open asks the fault hook, resolves the caller's path to a
 * host path and keeps both: the first for messages, the second for change notes. A TempFile is
 * created, written and then committed, which syncs, closes, renames and syncs the folder in that
 * order. One that is never committed is deleted when it is destroyed or overwritten by a move.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "internal/platform/fs/fs_internal.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::fs {

using testing::Op;

int detail::HostOpenFlags(int flags) {
  int f = O_CLOEXEC;
  // Every bit of kReadWrite must be set to get O_RDWR; a test for mere overlap would accept just
  // one of them. With no write bit the file opens read-only.
  if ((flags & kReadWrite) == kReadWrite) {
    f |= O_RDWR;
  } else if (flags & kWrite) {
    f |= O_WRONLY;
  } else {
    f |= O_RDONLY;
  }
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kTruncate) f |= O_TRUNC;
  if (flags & kAppend) f |= O_APPEND;
  if (flags & kNonBlock) f |= O_NONBLOCK;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  return f;
}

namespace {

// Asks no fault hook itself: SyncFolder does so before calling it, and TempFile::Commit goes
// straight in.
Status syncFolder(std::string_view winDir) {
  auto host = detail::Resolve("sync", winDir);
  if (!host) return Fail(host.error());
  int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(detail::ErrnoError("sync", winDir, errno));
  int rc = ::fsync(fd);
  // Saved now because close may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) return Fail(detail::ErrnoError("sync", winDir, e));
  return Ok();
}

std::string randomSuffix() {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The mask keeps 48 bits, which is 12 hex digits; a value of 0xabc is padded to "000000000abc".
  return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

}  // namespace

Result<File> File::Open(std::string_view path, int flags, uint32_t mode) {
  if (auto f = detail::TakeFault(Op::Open, path)) return Fail(*f);
  auto host = detail::Resolve("open", path);
  if (!host) return Fail(host.error());
  int fd;
  do {
    fd = ::open(host->c_str(), detail::HostOpenFlags(flags), static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Linux reports a link in the last place as ELOOP, whose usual text speaks of too many levels
    // of links, so the message is replaced.
    if (errno == ELOOP && (flags & kNoFollow)) return Fail(Errorf("open {}: is a link", path));
    return Fail(detail::ErrnoError("open", path, errno));
  }
  if (flags & kCreate) platform::NoteCreated(*host);
  return File(fd, std::string(path), std::move(*host));
}

// Opens first and checks the type on the descriptor, so the answer belongs to the very file that
// was opened. kNonBlock keeps the open from hanging on a FIFO without a writer. `info` is filled
// only on success.
Result<File> File::OpenRegular(std::string_view path, bool followLink, FileInfo* info) {
  auto f = Open(path, kRead | kNonBlock | (followLink ? 0 : kNoFollow));
  if (!f) return Fail(f.error());
  auto st = f->Stat();
  if (!st) return Fail(st.error());
  if (!st->isRegular) return Fail(Errorf("open {}: not a regular file", path));
  if (info != nullptr) *info = std::move(*st);
  return f;
}

File::File(File&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), hostPath_(std::move(o.hostPath_)) {
  // Without this both objects would close the same descriptor.
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    hostPath_ = std::move(o.hostPath_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);  // close errors are only reported through Close()
}

// May return fewer bytes than asked for; 0 for a non-empty buffer means end of file.
Result<size_t> File::Read(std::span<char> buf) {
  if (auto f = detail::TakeFault(Op::Read, path_)) return Fail(*f);
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(detail::ErrnoError("read", path_, errno));
  }
}

// Reads at `offset` without moving the position that Read and Write use.
Result<size_t> File::ReadAt(std::span<char> buf, int64_t offset) {
  if (auto f = detail::TakeFault(Op::Read, path_)) return Fail(*f);
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(detail::ErrnoError("read", path_, errno));
  }
}

// Repeats until all data is taken: if the system accepts 4 of 10 bytes, the next round offers the
// other 6. After an error part of the data may already be in the file. The fault hook is asked
// once per call, not per round.
Status File::Write(std::string_view data) {
  if (auto f = detail::TakeFault(Op::Write, path_)) return Fail(*f);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(detail::ErrnoError("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status File::Sync() {
  if (auto f = detail::TakeFault(Op::Sync, path_)) return Fail(*f);
  if (::fsync(fd_) != 0) return Fail(detail::ErrnoError("sync", path_, errno));
  return Ok();
}

// Starts write-back of the whole file (length 0 means up to the end) without waiting for it to
// finish. The result is dropped here; CheckWriteBack waits and reports errors.
void File::StartFlush() { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

Status File::CheckWriteBack() {
  if (auto f = detail::TakeFault(Op::Sync, path_)) return Fail(*f);
  // Without SYNC_FILE_RANGE_WRITE this only waits for write-back already under way. It starts none
  // and does not flush metadata, so it is no substitute for Sync.
  if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    return Fail(detail::ErrnoError("sync", path_, errno));
  return Ok();
}

Result<FileInfo> File::Stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(detail::ErrnoError("stat", path_, errno));
  // The name is what follows the last slash of the host path kept at opening: "/mnt/a.txt" gives
  // "a.txt". A later rename does not change it.
  size_t slash = hostPath_.rfind('/');
  return detail::InfoFromStat(st,
                              slash == std::string::npos ? hostPath_ : hostPath_.substr(slash + 1));
}

Status File::SetModTime(int64_t unixSec, int64_t nsec) {
  if (auto f = detail::TakeFault(Op::SetModTime, path_)) return Fail(*f);
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unixSec);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(nsec);
  if (::futimens(fd_, ts) != 0) return Fail(detail::ErrnoError("chtimes", path_, errno));
  return Ok();
}

Status SyncFolder(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Sync, path)) return Fail(*f);
  return syncFolder(path);
}

// On failure `failed` receives the index of the file concerned; on success it is left alone.
Status SyncFiles(std::span<const std::string> paths, size_t* failed) {
  auto fail = [&](size_t i, Error e) -> Status {
    if (failed != nullptr) *failed = i;
    return Fail(std::move(e));
  };
  // One syncfs per file system. A descriptor opened now still hears of a
  // write-back error that nobody has seen yet (errseq), so errors of the
  // write-back the writers started earlier are reported too.
  std::vector<std::pair<dev_t, size_t>> fileSystems;  // device, index of its first file
  std::vector<std::string> hosts(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto f = detail::TakeFault(Op::Sync, paths[i])) return fail(i, *f);
    // The look-up has mostly read the file's status already.
    auto found = detail::LookUp("sync", paths[i]);
    if (!found) return fail(i, found.error());
    struct stat st {};
    if (found->whole) {
      st = *found->whole;
    } else if (::lstat(found->path.c_str(), &st) != 0) {
      return fail(i, detail::ErrnoError("sync", paths[i], errno));
    }
    hosts[i] = std::move(found->path);
    // Keeps the first file of each device: files on devices 8, 8 and 9 give (8, 0) and (9, 2), so
    // syncfs runs twice instead of three times.
    if (std::none_of(fileSystems.begin(), fileSystems.end(),
                     [&](const auto& fsys) { return fsys.first == st.st_dev; }))
      fileSystems.emplace_back(st.st_dev, i);
  }
  for (const auto& [dev, i] : fileSystems) {
    int fd = ::open(hosts[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(i, detail::ErrnoError("sync", paths[i], errno));
    int rc = ::syncfs(fd);
    int e = errno;
    ::close(fd);
    // The index names the first file on this file system, though the error may stem from another
    // file there.
    if (rc != 0) return fail(i, detail::ErrnoError("sync", paths[i], e));
  }
  // Everything is on the disk now; a file whose own write-back failed says so
  // on a fresh descriptor (an error nobody has seen is reported to it).
  for (size_t i = 0; i < paths.size(); ++i) {
    int fd = ::open(hosts[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(i, detail::ErrnoError("sync", paths[i], errno));
    int rc = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER);
    int e = errno;
    ::close(fd);
    if (rc != 0) return fail(i, detail::ErrnoError("sync", paths[i], e));
  }
  return Ok();
}

// False means the lock is held through another open of the file, which can be in this same
// process. The lock goes away once the descriptor and its duplicates are closed.
Result<bool> File::TryLock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Fail(detail::ErrnoError("lock", path_, errno));
  }
}

Status File::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // Cleared before closing, so the descriptor is not closed twice even when close fails; a second
  // Close returns Ok.
  fd_ = -1;
  auto fault = detail::TakeFault(Op::Close, path_);
  // The descriptor is really closed even when a fault is injected, so a scripted failure leaks
  // nothing. EINTR is not retried, since Linux has already released the descriptor by then.
  if (::close(fd) != 0) return Fail(detail::ErrnoError("close", path_, errno));
  if (fault) return Fail(*fault);
  return Ok();
}

Result<TempFile> TempFile::Create(std::string_view target, uint32_t mode) {
  const std::string dir = winpath::Dir(target);
  const std::string base = winpath::Base(target);
  for (int attempt = 0;; ++attempt) {
    // The temporary file sits in the target's folder because a rename cannot cross file systems.
    // For "b.txt" the name is ".b.txt.tmp-" plus 12 hex digits.
    std::string path = winpath::Join(dir, "." + base + ".tmp-" + randomSuffix());
    auto f = File::Open(path, kWrite | kCreate | kExclusive, mode);
    if (f) return TempFile(std::move(*f), std::move(path));
    // Only a name clash is worth another suffix; other errors return at once. Attempts 0 to 16
    // make 17 tries.
    if (!Is(f.error(), ErrExist) || attempt >= 16) return Fail(f.error());
  }
}

// Uses exactly the given name, so a file already there is an error instead of a reason to try
// another.
Result<TempFile> TempFile::CreateAt(std::string_view tempPath, uint32_t mode) {
  auto f = File::Open(tempPath, kWrite | kCreate | kExclusive, mode);
  if (!f) return Fail(f.error());
  return TempFile(std::move(*f), std::string(tempPath));
}

Result<TempFile> TempFile::CreateIn(const Dir& dir, std::string_view name, uint32_t mode) {
  auto f = dir.OpenFile(name, kWrite | kCreate | kExclusive, mode);
  if (!f) return Fail(f.error());
  // The output holds its own duplicate of the folder descriptor, so it may outlive `dir`.
  int dfd = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
  if (dfd < 0) {
    Error err = detail::ErrnoError("open", dir.Path(), errno);
    (void)f->Close();
    // No TempFile owns the new file yet, so it has to be removed here.
    if (::unlinkat(dir.fd(), std::string(name).c_str(), 0) == 0)
      platform::NoteRemoved(dir.HostPath() + "/" + std::string(name));
    return Fail(err);
  }
  TempFile t(std::move(*f), dir.Child(name));
  // A set dirFd_ is what allows CommitIn and makes Discard remove by folder descriptor instead of
  // by path.
  t.dirFd_ = dfd;
  t.tempName_ = std::string(name);
  return t;
}

TempFile::TempFile(TempFile&& o) noexcept
    : file_(std::move(o.file_)),
      tempPath_(std::move(o.tempPath_)),
      done_(o.done_),
      dirFd_(o.dirFd_),
      tempName_(std::move(o.tempName_)) {
  // Marks the source finished, so its destructor does not delete the file that now belongs to this
  // object.
  o.done_ = true;
  o.dirFd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    if (!done_)
      (void)Discard();  // replacing an unfinished output drops it, as the destructor would
    // Closed only after Discard, which unlinks through this descriptor.
    if (dirFd_ >= 0) ::close(dirFd_);
    file_ = std::move(o.file_);
    tempPath_ = std::move(o.tempPath_);
    done_ = o.done_;
    dirFd_ = o.dirFd_;
    tempName_ = std::move(o.tempName_);
    o.done_ = true;
    o.dirFd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() {
  if (!done_) (void)Discard();  // best effort: a leftover temporary name is harmless
  if (dirFd_ >= 0) ::close(dirFd_);
}

Status TempFile::Write(std::string_view data) {
  if (done_) return Fail(Errorf("write {}: temporary file already finished", tempPath_));
  return file_.Write(data);
}

Status TempFile::Commit(std::string_view dest) {
  if (done_) return Fail(Errorf("commit {}: temporary file already finished", tempPath_));
  auto fail = [&](Error e) -> Status {
    (void)Discard();  // the commit failed; the temporary file must not stay behind
    return Fail(std::move(e));
  };
  // The data must be on disk before the rename, or a crash could leave the destination name with
  // incomplete contents. Closing first as well means a close error is seen while the old
  // destination still stands.
  if (auto s = file_.Sync(); !s) return fail(s.error());
  if (auto s = file_.Close(); !s) return fail(s.error());
  if (auto s = Rename(tempPath_, dest); !s) return fail(s.error());
  // From here the destination is replaced. A failing folder sync is still reported, but there is
  // no temporary file left to remove.
  done_ = true;
  return syncFolder(winpath::Dir(dest));
}

Status TempFile::CommitIn(std::string_view name) {
  if (done_) return Fail(Errorf("commit {}: temporary file already finished", tempPath_));
  // This refusal leaves the output unfinished and usable, while the failures below discard it.
  if (dirFd_ < 0) return Fail(Errorf("commit {}: not created in a folder", tempPath_));
  auto fail = [&](Error e) -> Status {
    (void)Discard();  // the commit failed; the temporary file must not stay behind
    return Fail(std::move(e));
  };
  const std::string dir = winpath::Dir(tempPath_);
  const std::string dest = winpath::Join(dir, name);
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
      name == "..")
    return fail(Errorf("rename {} {}: not a single name", tempPath_, dest));
  if (auto s = file_.Sync(); !s) return fail(s.error());
  if (auto s = file_.Close(); !s) return fail(s.error());
  if (auto f = detail::TakeFault(Op::Rename, tempPath_, dest)) return fail(*f);
  // Both names are resolved against the held descriptor, so the file lands in the folder it was
  // created in even if that folder has since been moved.
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, std::string(name).c_str()) != 0)
    return fail(detail::ErrnoError("rename", fmt::format("{} {}", tempPath_, dest), errno));
  // Keeps the host path through its last slash and appends the name: "/d/.t" and "out" give
  // "/d/out".
  const std::string destHost =
      file_.hostPath_.substr(0, file_.hostPath_.rfind('/') + 1) + std::string(name);
  platform::NoteRemoved(file_.hostPath_);
  platform::NoteRemoved(destHost);
  platform::NoteCreated(destHost);
  done_ = true;
  if (auto f = detail::TakeFault(Op::Sync, dir)) return Fail(*f);
  if (::fsync(dirFd_) != 0) return Fail(detail::ErrnoError("sync", dir, errno));
  return Ok();
}

Status TempFile::Discard() {
  if (done_) return Ok();
  // Set before the removal, so a failed Discard is not tried again by the destructor.
  done_ = true;
  (void)file_.Close();  // its data is being thrown away
  if (dirFd_ >= 0) {
    // A file that is already gone counts as discarded.
    if (::unlinkat(dirFd_, tempName_.c_str(), 0) != 0 && errno != ENOENT)
      return Fail(detail::ErrnoError("remove", tempPath_, errno));
    platform::NoteRemoved(file_.hostPath_);
    return Ok();
  }
  // Uses the host path kept at opening, with no second look-up of the name.
  const std::string host = file_.hostPath_;
  if (::unlink(host.c_str()) != 0 && errno != ENOENT)
    return Fail(detail::ErrnoError("remove", tempPath_, errno));
  platform::NoteRemoved(host);
  return Ok();
}

}  // namespace velmorant::fs

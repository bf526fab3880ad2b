// Folders held open by descriptor: every name is resolved against the
// folder's own descriptor with links refused, so writes through a Dir cannot
// leave the folder by way of a link planted inside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/fs/fs_internal.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::fs {

using testing::Op;

namespace {

// One element: no separator of either system, not "." or "..".
bool plainName(std::string_view name) {
  // The backslash is an ordinary character in a Linux name but a separator in the paths shown to
  // callers, so both are refused. "a/b", "a\b" and ".." fail, while "..a" passes.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

Error badName(std::string_view op, std::string_view dir, std::string_view name) {
  return Errorf("{} {}: \"{}\" is not a single name", op, dir, name);
}

// The host path of `name` in the folder `dir` ("/" does not get a second
// separator).
std::string hostChild(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

}  // namespace

// The starting folder is the one opened by a full path. There is no O_NOFOLLOW here, so a link
// still present in the resolved path is followed, unlike in Sub.
Result<Dir> Dir::Open(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Open, path)) return Fail(*f);
  auto host = detail::Resolve("open", path);
  if (!host) return Fail(host.error());
  int fd;
  do {
    // O_DIRECTORY makes a plain file fail here, so a Dir from this call holds a folder.
    fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(detail::ErrnoError("open", path, errno));
  return Dir(File(fd, std::string(path), std::move(*host)));
}

// Builds the path for messages and the fault hook without checking the name; the callers run
// plainName before they touch the disk.
std::string Dir::Child(std::string_view name) const { return winpath::Join(Path(), name); }

// Steps into a direct child. With `create`, a folder that already exists is no error, and `mode`
// then has no effect on it.
Result<Dir> Dir::Sub(std::string_view name, bool create, uint32_t mode) const {
  const std::string win = Child(name);
  if (!plainName(name)) return Fail(badName("open", Path(), name));
  const std::string n(name);
  if (create) {
    if (auto f = detail::TakeFault(Op::Mkdir, win)) return Fail(*f);
    // EEXIST also comes back when the name is a file or a link. It is let through because the
    // openat below accepts nothing but a real folder.
    if (::mkdirat(fd(), n.c_str(), static_cast<mode_t>(mode)) == 0) {
      platform::NoteCreated(hostChild(HostPath(), n), true);
    } else if (errno != EEXIST) {
      return Fail(detail::ErrnoError("mkdir", win, errno));
    }
  }
  if (auto f = detail::TakeFault(Op::Open, win)) return Fail(*f);
  int nfd;
  do {
    nfd = ::openat(fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (nfd < 0 && errno == EINTR);
  if (nfd < 0) return Fail(detail::ErrnoError("open", win, errno));
  return Dir(File(nfd, win, hostChild(HostPath(), n)));
}

Result<File> Dir::OpenFile(std::string_view name, int flags, uint32_t mode) const {
  const std::string win = Child(name);
  if (!plainName(name)) return Fail(badName("open", Path(), name));
  if (auto f = detail::TakeFault(Op::Open, win)) return Fail(*f);
  // O_NOFOLLOW is added whatever the caller's flags say, so a link under this name fails to open.
  const int hf = detail::HostOpenFlags(flags) | O_NOFOLLOW;
  const std::string n(name);
  int nfd;
  do {
    nfd = ::openat(fd(), n.c_str(), hf, static_cast<mode_t>(mode));
  } while (nfd < 0 && errno == EINTR);
  if (nfd < 0) return Fail(detail::ErrnoError("open", win, errno));
  // A successful open does not tell whether the file is new, so one that already existed is noted
  // as well.
  if (flags & kCreate) platform::NoteCreated(hostChild(HostPath(), n));
  return File(nfd, win, hostChild(HostPath(), n));
}

Result<FileInfo> Dir::Lstat(std::string_view name) const {
  const std::string win = Child(name);
  if (!plainName(name)) return Fail(badName("lstat", Path(), name));
  if (auto f = detail::TakeFault(Op::Lstat, win)) return Fail(*f);
  struct stat st {};
  const std::string n(name);
  if (::fstatat(fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(detail::ErrnoError("lstat", win, errno));
  return detail::InfoFromStat(st, n);
}

Status Dir::Remove(std::string_view name) const {
  const std::string win = Child(name);
  if (!plainName(name)) return Fail(badName("remove", Path(), name));
  if (auto f = detail::TakeFault(Op::Remove, win)) return Fail(*f);
  const std::string n(name);
  // With flags 0 this removes a file or a link, not a folder; for a link the target stays
  // untouched.
  if (::unlinkat(fd(), n.c_str(), 0) != 0) return Fail(detail::ErrnoError("remove", win, errno));
  platform::NoteRemoved(hostChild(HostPath(), n));
  return Ok();
}

Status Dir::SetModTime(std::string_view name, int64_t unixSec, int64_t nsec) const {
  const std::string win = Child(name);
  if (!plainName(name)) return Fail(badName("chtimes", Path(), name));
  if (auto f = detail::TakeFault(Op::SetModTime, win)) return Fail(*f);
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unixSec);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(nsec);
  const std::string n(name);
  // Sets access and modification time alike, on a link itself rather than on its target.
  if (::utimensat(fd(), n.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(detail::ErrnoError("chtimes", win, errno));
  return Ok();
}

// Syncing the folder makes its entries durable after a create, rename or remove; file contents
// need their own sync.
Status Dir::Sync() const {
  if (auto f = detail::TakeFault(Op::Sync, Path())) return Fail(*f);
  if (::fsync(fd()) != 0) return Fail(detail::ErrnoError("sync", Path(), errno));
  return Ok();
}

Status Dir::SyncFileSystem() const {
  if (auto f = detail::TakeFault(Op::Sync, Path())) return Fail(*f);
  // Flushes the whole file system that holds the folder, including data other programs wrote to
  // it.
  if (::syncfs(fd()) != 0) return Fail(detail::ErrnoError("sync", Path(), errno));
  return Ok();
}

Status Dir::Rename(std::string_view from, std::string_view to) const {
  const std::string winFrom = Child(from), winTo = Child(to);
  if (!plainName(from)) return Fail(badName("rename", Path(), from));
  if (!plainName(to)) return Fail(badName("rename", Path(), to));
  if (auto f = detail::TakeFault(Op::Rename, winFrom, winTo)) return Fail(*f);
  const std::string f(from), t(to);
  if (::renameat(fd(), f.c_str(), fd(), t.c_str()) != 0)
    return Fail(detail::ErrnoError("rename", fmt::format("{} {}", winFrom, winTo), errno));
  platform::NoteRemoved(hostChild(HostPath(), f));
  // A file already at `to` was replaced by the rename, so its removal is noted before the creation
  // of the new one.
  platform::NoteRemoved(hostChild(HostPath(), t));
  platform::NoteCreated(hostChild(HostPath(), t));
  return Ok();
}

Result<Dir> Dir::Clone() const {
  // The duplicate can be closed independently of this Dir. F_DUPFD_CLOEXEC sets close-on-exec in
  // the same step, which plain dup would not.
  int nfd = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (nfd < 0) return Fail(detail::ErrnoError("open", Path(), errno));
  return Dir(File(nfd, Path(), HostPath()));
}

Result<uint64_t> FreeBytes(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Stat, path)) return Fail(*f);
  auto host = detail::Resolve("statfs", path);
  if (!host) return Fail(host.error());
  struct statvfs sv {};
  if (::statvfs(host->c_str(), &sv) != 0) return Fail(detail::ErrnoError("statfs", path, errno));
  // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. Both factors are widened first so the product is computed in 64 bits.
  return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
}

}  // namespace velmorant::fs

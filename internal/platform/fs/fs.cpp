/*
 * Runs file operations given as Windows-form paths on the host file system. A path goes through
 * LookUp to the current platform machine, which yields the host path, a POSIX call acts on that,
 * and a failing errno comes back as an error naming the operation and the Windows path. Functions
 * with fault injection ask TakeFault before they touch the entry, so a test can make them fail.
 * Code here that creates, renames or removes an entry with a direct system call then tells the
 * platform through NoteCreated and NoteRemoved, because later look-ups rely on its folder cache
 * matching the disk.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal/platform/fs/fs_internal.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/clock.h"

namespace velmorant::fs {

using testing::Op;

// Turns an errno into an error that callers can test with Is(). Related codes share a sentinel, so
// EACCES and EPERM both match ErrPermission; a code outside the table matches none and carries the
// strerror text instead. The errno comes in as an argument, so a caller has to read it before
// another call overwrites it.
Error detail::ErrnoError(std::string_view op, std::string_view path, int err) {
  const Error* sentinel = nullptr;
  switch (err) {
    case ENOENT:
      sentinel = &ErrNotExist;
      break;
    case EEXIST:
      sentinel = &ErrExist;
      break;
    case EACCES:
    case EPERM:
      sentinel = &ErrPermission;
      break;
    case ENOTDIR:
      sentinel = &ErrNotDir;
      break;
    case EISDIR:
      sentinel = &ErrIsDir;
      break;
    case ENOTEMPTY:
      sentinel = &ErrNotEmpty;
      break;
    case ENOSPC:
    case EDQUOT:
      sentinel = &ErrNoSpace;
      break;
    default:
      break;
  }
  if (sentinel != nullptr) return Wrapf(*sentinel, "{} {}", op, path);
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Keeps only the host path of a look-up. A missing last element is no error here: the look-up
// records it in `missing`, which is dropped, so Mkdir can resolve a name that does not exist yet
// and other callers learn of it from their own system call.
Result<std::string> detail::Resolve(std::string_view op, std::string_view path) {
  auto found = LookUp(op, path);
  if (!found) return Fail(found.error());
  return std::move(found->path);
}

Result<platform::Machine::Lookup> detail::LookUp(std::string_view op, std::string_view path) {
  auto host = platform::Current()->LookUp(path);
  if (host) return host;
  // The machine's error already names the path; say it once, after the operation.
  for (const Error* sentinel : {&platform::ErrNoDrive, &platform::ErrNotWindowsPath})
    if (Is(host.error(), *sentinel)) return Fail(Wrapf(*sentinel, "{} {}", op, path));
  return Fail(Wrapf(host.error(), "{}", op));
}

// The name is passed in because a stat result holds none. The three kind flags exclude each other
// and are all false for a FIFO, socket or device; isSymlink can be true only when `st` came from
// an lstat.
FileInfo detail::InfoFromStat(const struct stat& st, std::string name) {
  FileInfo fi;
  fi.name = std::move(name);
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  fi.size = static_cast<int64_t>(st.st_size);
  fi.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  fi.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  fi.mode = static_cast<uint32_t>(st.st_mode);
  fi.dev = static_cast<uint64_t>(st.st_dev);
  fi.ino = static_cast<uint64_t>(st.st_ino);
  return fi;
}

namespace {

// "/a/b" gives "b", while "/" gives an empty string, which is the name PhysicalAncestry reports
// for the host's root.
std::string hostBase(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// The name FileInfo reports: the element as stored on disk; a drive root is "\".
std::string infoName(std::string_view winPath, const std::string& host) {
  // Without this case a drive root would show the name of whatever host folder stands behind the
  // drive.
  if (winpath::Split(winPath).empty()) return "\\";
  return hostBase(host);
}

Result<FileInfo> statHost(std::string_view path, const std::string& host, bool follow) {
  const char* name = follow ? "stat" : "lstat";
  struct stat st {};
  int rc = follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
  if (rc != 0) return Fail(detail::ErrnoError(name, path, errno));
  return detail::InfoFromStat(st, infoName(path, host));
}

Result<FileInfo> statImpl(Op op, std::string_view path, bool follow) {
  if (auto f = detail::TakeFault(op, path)) return Fail(*f);
  const char* name = follow ? "stat" : "lstat";
  auto found = detail::LookUp(name, path);
  if (!found) return Fail(found.error());
  // The resolution looked at the path already: its lstat answers unless the
  // path is a link to follow, and a name missing in every spelling is
  // missing.
  if (found->whole && !(follow && S_ISLNK(found->whole->st_mode)))
    return detail::InfoFromStat(*found->whole, infoName(path, found->path));
  if (found->missing != 0) return Fail(detail::ErrnoError(name, path, found->missing));
  // Reached for a link that must be followed, or when the look-up brought back neither a stat
  // result nor an errno.
  return statHost(path, found->path, follow);
}

// The path of `host` with every link resolved, read from the kernel's name
// of an O_PATH descriptor of it: three calls, where realpath(3) reads each
// element's link on its own. 0 with `out` set; the errno when the path cannot
// be opened (realpath would fail the same way); -1 when the name cannot be
// read (no /proc, the file removed meanwhile), for realpath to decide.
int realFromDescriptor(const std::string& host, std::string& out) {
  // O_PATH only locates the file: it needs no read permission on it and does not wait on a FIFO or
  // wake a device.
  int fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  ::close(fd);
  // readlink cuts a long name silently and adds no terminator, so a result that fills the buffer
  // may be incomplete and is left to realpath.
  if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/') return -1;
  out.assign(buf, size_t(n));
  // The kernel adds this suffix for an unlinked file. A living file whose name really ends that
  // way also returns -1, and realpath then settles it.
  return out.ends_with(" (deleted)") ? -1 : 0;
}

// Tells the folder cache that the entry at `from` now lives at `to`.
void noteRenamed(const std::string& from, const std::string& to) {
  platform::NoteRemoved(from);
  // The rename may have replaced an entry at `to`, so what was known of it is dropped before the
  // new one is noted.
  platform::NoteRemoved(to);
  platform::NoteCreated(to);
}

// Removes a tree depth first. `win` and `host` name the same entry and grow together: the first
// serves faults and messages, the second the system calls. The first failure ends the whole
// removal, and what was deleted before it stays deleted.
Status removeAllHost(const std::string& win, const std::string& host) {
  if (auto f = detail::TakeFault(Op::Remove, win)) return Fail(*f);
  struct stat st {};
  // lstat makes a link to a folder look like a link, so it is unlinked below and its target is
  // never entered. An entry that is already gone counts as removed, here and at rmdir and unlink.
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(detail::ErrnoError("remove", win, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) return Fail(detail::ErrnoError("remove", win, errno));
    // All names are gathered and the folder closed before descending, so a deep tree does not hold
    // one descriptor per level and nothing is deleted in the middle of a listing.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      // The child's host path uses the name exactly as read, with no new look-up, so siblings that
      // differ only in letter case are each removed.
      if (auto s = removeAllHost(winpath::Join(win, n), host + "/" + n); !s) return s;
    }
    if (::rmdir(host.c_str()) != 0 && errno != ENOENT)
      return Fail(detail::ErrnoError("remove", win, errno));
    platform::NoteRemoved(host);
    return Ok();
  }
  if (::unlink(host.c_str()) != 0 && errno != ENOENT)
    return Fail(detail::ErrnoError("remove", win, errno));
  platform::NoteRemoved(host);
  return Ok();
}

}  // namespace

Result<std::string> HostPath(std::string_view path) { return platform::Current()->HostPath(path); }

bool HostIsWithin(std::string_view path, std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty() || !path.starts_with(dir)) return false;
  // With `dir` "/p/a", path[4] is '/' in "/p/a/b" but 'b' in "/p/ab", so only the first lies
  // inside. The root needs its own test because it keeps its slash: in "/p", path[1] is already a
  // letter.
  return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

Result<FileInfo> Stat(std::string_view path) { return statImpl(Op::Stat, path, true); }
Result<FileInfo> Lstat(std::string_view path) { return statImpl(Op::Lstat, path, false); }

// For a caller that already has the host path: no second look-up, yet a fault set for Lstat on the
// Windows path still applies.
Result<FileInfo> detail::LstatResolved(std::string_view win, const std::string& host) {
  if (auto f = detail::TakeFault(Op::Lstat, win)) return Fail(*f);
  return statHost(win, host, false);
}

// The non-following half of statImpl for a look-up already done; it reaches the disk only when
// `found` holds neither a result nor an errno.
Result<FileInfo> detail::LstatLookedUp(std::string_view win,
                                       const platform::Machine::Lookup& found) {
  if (auto f = detail::TakeFault(Op::Lstat, win)) return Fail(*f);
  if (found.whole) return detail::InfoFromStat(*found.whole, infoName(win, found.path));
  if (found.missing != 0) return Fail(detail::ErrnoError("lstat", win, found.missing));
  return statHost(win, found.path, false);
}

// Stat follows links, so a dangling link does not exist for this function although Lstat finds it.
bool Exists(std::string_view path) { return Stat(path).has_value(); }

bool IsDirectory(std::string_view path) {
  auto fi = Stat(path);
  return fi && fi->isDir;
}

Result<std::vector<FileInfo>> ReadDir(std::string_view path) {
  auto host = detail::Resolve("readdir", path);
  if (!host) return Fail(host.error());
  return detail::ListHost(std::string(path), *host);
}

Result<std::vector<FileInfo>> ReadDirTypes(std::string_view path) {
  auto host = detail::Resolve("readdir", path);
  if (!host) return Fail(host.error());
  return detail::ListHost(std::string(path), *host, detail::ListDetail::kKinds);
}

Result<std::string> ReadFile(std::string_view path, const ReadLimits& limits) {
  auto f = File::OpenRegular(path, limits.followLink);
  if (!f) return Fail(f.error());
  auto tooLarge = [&] {
    return Fail(Errorf("read {}: larger than {} bytes", path, limits.maxBytes));
  };
  auto info = f->Stat();
  if (!info) return Fail(info.error());
  // Refuses early, before anything is read. A file of exactly maxBytes is accepted.
  if (info->size > limits.maxBytes) return tooLarge();
  std::string out;
  // The size only sets the first reservation, since the loop reads to the end of the file whatever
  // it says. The clamp keeps a negative size from becoming a huge size_t.
  out.reserve(static_cast<size_t>(std::max<int64_t>(info->size, 0)));
  char buf[64 * 1024];
  for (;;) {
    auto n = f->Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // The file may grow while it is read.
    if (int64_t(out.size() + *n) > limits.maxBytes) return tooLarge();
    out.append(buf, *n);
  }
  return out;
}

Status WriteFile(std::string_view path, std::string_view data, uint32_t mode) {
  auto f = File::Open(path, kWrite | kCreate | kTruncate, mode);
  if (!f) return Fail(f.error());
  if (auto s = f->Write(data); !s) return s;
  // Closed explicitly because the destructor would swallow a close error.
  return f->Close();
}

Status WriteFileAtomic(std::string_view path, std::string_view data, uint32_t mode) {
  auto t = TempFile::Create(path, mode);
  if (!t) return Fail(t.error());
  if (auto s = t->Write(data); !s) return s;  // the destructor removes the temporary file
  return t->Commit(path);
}

Status Mkdir(std::string_view path, uint32_t mode) {
  if (auto f = detail::TakeFault(Op::Mkdir, path)) return Fail(*f);
  auto host = detail::Resolve("mkdir", path);
  if (!host) return Fail(host.error());
  if (::mkdir(host->c_str(), mode) != 0) return Fail(detail::ErrnoError("mkdir", path, errno));
  platform::NoteCreated(*host, true);
  return Ok();
}

// Climbs until a folder exists, then creates on the way back. With only C:\a present, C:\a\b\c
// calls itself for C:\a\b and that for C:\a, which returns at once; then b and c are made in turn.
// Each level passes through the fault check with its own path.
Status MkdirAll(std::string_view path, uint32_t mode) {
  if (auto f = detail::TakeFault(Op::Mkdir, path)) return Fail(*f);
  auto host = detail::Resolve("mkdir", path);
  if (!host) return Fail(host.error());
  struct stat st {};
  if (::stat(host->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    // Something other than a folder has the name. Reporting ENOTDIR gives ErrNotDir, where mkdir
    // itself would give ErrExist.
    return Fail(detail::ErrnoError("mkdir", path, ENOTDIR));
  }
  const std::string parent = winpath::Dir(path);
  // A path that is its own parent has nothing above it; this ends the recursion.
  if (!winpath::EqualFold(parent, path)) {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  // Resolve again: the parent may now exist under another letter case.
  host = detail::Resolve("mkdir", path);
  if (!host) return Fail(host.error());
  if (::mkdir(host->c_str(), mode) != 0) {
    int e = errno;
    // Another process may have created the folder since the first stat, which is success here. The
    // errno was saved because this stat can overwrite it.
    if (e == EEXIST && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(detail::ErrnoError("mkdir", path, e));
  }
  platform::NoteCreated(*host, true);
  return Ok();
}

Status Remove(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Remove, path)) return Fail(*f);
  auto host = detail::Resolve("remove", path);
  if (!host) return Fail(host.error());
  if (::unlink(host->c_str()) == 0) {
    platform::NoteRemoved(*host);
    return Ok();
  }
  int e = errno;
  // unlink on a folder fails with EISDIR on Linux and EPERM under POSIX, so only these lead to
  // rmdir. If that fails too, its errno is the one reported: a folder with entries gives
  // ErrNotEmpty.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(host->c_str()) == 0) {
      platform::NoteRemoved(*host);
      return Ok();
    }
    e = errno;
  }
  return Fail(detail::ErrnoError("remove", path, e));
}

Status RemoveAll(std::string_view path) {
  auto host = detail::Resolve("remove", path);
  if (!host) return Fail(host.error());
  return removeAllHost(std::string(path), *host);
}

Status Rename(std::string_view from, std::string_view to) {
  if (auto f = detail::TakeFault(Op::Rename, from, to)) return Fail(*f);
  auto hf = detail::Resolve("rename", from);
  if (!hf) return Fail(hf.error());
  auto ht = detail::Resolve("rename", to);
  if (!ht) return Fail(ht.error());
  if (::rename(hf->c_str(), ht->c_str()) != 0) {
    // Saved first, because formatting the message may change errno.
    int e = errno;
    return Fail(detail::ErrnoError("rename", fmt::format("{} {}", from, to), e));
  }
  noteRenamed(*hf, *ht);
  return Ok();
}

Status RenameNoReplace(std::string_view from, std::string_view to) {
  if (auto f = detail::TakeFault(Op::Rename, from, to)) return Fail(*f);
  auto hf = detail::Resolve("rename", from);
  if (!hf) return Fail(hf.error());
  auto ht = detail::Resolve("rename", to);
  if (!ht) return Fail(ht.error());
  // The kernel checks and renames in one step, so no entry can appear at `to` in between. A file
  // system without support for the flag fails with EINVAL, which matches no sentinel.
  if (::renameat2(AT_FDCWD, hf->c_str(), AT_FDCWD, ht->c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    return Fail(detail::ErrnoError("rename", fmt::format("{} {}", from, to), e));
  }
  noteRenamed(*hf, *ht);
  return Ok();
}

Status Chmod(std::string_view path, uint32_t mode) {
  auto h = detail::Resolve("chmod", path);
  if (!h) return Fail(h.error());
  struct stat st {};
  if (::lstat(h->c_str(), &st) != 0) {
    int e = errno;
    return Fail(detail::ErrnoError("chmod", path, e));
  }
  if (S_ISLNK(st.st_mode)) return Fail(Errorf("chmod {}: is a link", path));
  // The mask drops the file type bits, so a whole st_mode may be passed: 0100644 becomes 0644.
  if (::chmod(h->c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    int e = errno;
    return Fail(detail::ErrnoError("chmod", path, e));
  }
  return Ok();
}

Result<std::string> Canonical(std::string_view path) {
  auto h = detail::Resolve("realpath", path);
  if (!h) return Fail(h.error());
  std::string real;
  // A positive result is a final errno, a negative one hands the question to realpath, and 0 means
  // `real` is already set.
  if (int e = realFromDescriptor(*h, real); e > 0) {
    return Fail(detail::ErrnoError("realpath", path, e));
  } else if (e < 0) {
    char* r = ::realpath(h->c_str(), nullptr);
    if (r == nullptr) {
      int err = errno;
      return Fail(detail::ErrnoError("realpath", path, err));
    }
    real = r;
    ::free(r);
  }
  return platform::Current()->WindowsPath(real);
}

Result<uint64_t> MountID(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Lstat, path)) return Fail(*f);
  auto h = detail::Resolve("statx", path);
  if (!h) return Fail(h.error());
  struct statx sx {};
  if (::statx(AT_FDCWD, h->c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
    return Fail(detail::ErrnoError("statx", path, errno));
  // The kernel clears this bit when it cannot supply the id; without the test, the zeroed field
  // would pass for a real one.
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return Fail(Errorf("statx {}: no mount id", path));
  return static_cast<uint64_t>(sx.stx_mnt_id);
}

// Works in two passes: cut elements off the host path until realpath succeeds, then stat each
// folder from there up to "/". If /g links to /data and /g/foo/new is missing, the first pass
// stops at /g/foo, `exists` stays false, and the chain is /data/foo, /data, /.
Result<Ancestry> PhysicalAncestry(std::string_view path) {
  auto h = detail::Resolve("realpath", path);
  if (!h) return Fail(h.error());
  Ancestry out;
  std::string host = *h;
  std::string real;
  for (bool first = true;; first = false) {
    char* r = ::realpath(host.c_str(), nullptr);
    if (r != nullptr) {
      real = r;
      ::free(r);
      out.exists = first;
      break;
    }
    const int e = errno;
    // Only these two mean that an element is missing. Climbing past another error, such as a
    // denied folder, would present a higher folder as the deepest existing one.
    if (e != ENOENT && e != ENOTDIR) return Fail(detail::ErrnoError("realpath", path, e));
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || host == "/")
      return Fail(detail::ErrnoError("realpath", path, e));
    // A slash at index 0 is kept, so "/a" becomes "/" and not an empty path.
    host.resize(slash == 0 ? 1 : slash);
  }
  // `real` holds no links, so cutting off its last element gives the true parent folder.
  for (std::string d = real;;) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) return Fail(detail::ErrnoError("stat", path, errno));
    out.chain.push_back(detail::InfoFromStat(st, hostBase(d)));
    if (d == "/") break;
    const size_t slash = d.find_last_of('/');
    d.resize(slash == 0 ? 1 : slash);
  }
  return out;
}

Status Link(std::string_view existing, std::string_view newPath) {
  if (auto f = detail::TakeFault(Op::Rename, existing, newPath)) return Fail(*f);
  auto he = detail::Resolve("link", existing);
  if (!he) return Fail(he.error());
  auto hn = detail::Resolve("link", newPath);
  if (!hn) return Fail(hn.error());
  if (::link(he->c_str(), hn->c_str()) != 0) {
    int e = errno;
    return Fail(detail::ErrnoError("link", fmt::format("{} {}", existing, newPath), e));
  }
  platform::NoteCreated(*hn);
  return Ok();
}

Result<std::string> SetAside(std::string_view path) {
  const std::string base = std::string(path) + ".bad-" + UTCStamp(SystemClock().NowUnix());
  std::string target = base;
  // Tries the plain stamped name, then "-2", "-3" and so on, ending at "-99". Lstat is used so
  // that a dangling link also counts as a taken name.
  for (int i = 2; Lstat(target) && i < 100; ++i) target = base + "-" + std::to_string(i);
  if (Status st = Rename(path, target); !st) return Fail(st.error());
  return target;
}

Status Symlink(std::string_view target, std::string_view link) {
  if (auto f = detail::TakeFault(Op::Symlink, link, target)) return Fail(*f);
  std::string hostTarget;
  // The kernel reads the stored text itself and knows no drive letters, so an absolute target has
  // to be a host path. A relative one is not looked up, so its letter case stays as given.
  if (winpath::IsAbs(target)) {
    auto t = detail::Resolve("symlink", target);
    if (!t) return Fail(t.error());
    hostTarget = *t;
  } else {
    hostTarget = winpath::ToSlash(target);
  }
  auto host = detail::Resolve("symlink", link);
  if (!host) return Fail(host.error());
  if (::symlink(hostTarget.c_str(), host->c_str()) != 0)
    return Fail(detail::ErrnoError("symlink", link, errno));
  platform::NoteCreated(*host);
  return Ok();
}

Result<std::string> Readlink(std::string_view path) {
  if (auto f = detail::TakeFault(Op::Readlink, path)) return Fail(*f);
  auto host = detail::Resolve("readlink", path);
  if (!host) return Fail(host.error());
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(host->c_str(), buf.data(), buf.size());
  if (n < 0) return Fail(detail::ErrnoError("readlink", path, errno));
  std::string target(buf.data(), static_cast<size_t>(n));
  // Mirrors Symlink: a leading "/" marks a host path that must be mapped back to a drive, and
  // anything else only has its separators changed.
  if (target.starts_with("/")) return platform::Current()->WindowsPath(target);
  return winpath::FromSlash(target);
}

Status SetModTime(std::string_view path, int64_t unixSec, int64_t nsec) {
  if (auto f = detail::TakeFault(Op::SetModTime, path)) return Fail(*f);
  auto host = detail::Resolve("chtimes", path);
  if (!host) return Fail(host.error());
  struct timespec ts[2];
  // Element 0 is the access time and element 1 the modification time; both get the same value.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(unixSec);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(nsec);
  // Flag 0 follows a link, so the target's times change. An `nsec` outside 0 to 999999999 fails
  // with EINVAL, apart from the special values UTIME_NOW and UTIME_OMIT.
  if (::utimensat(AT_FDCWD, host->c_str(), ts, 0) != 0)
    return Fail(detail::ErrnoError("chtimes", path, errno));
  return Ok();
}

}  // namespace velmorant::fs

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/platform/fs/fs_internal.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::fs {

namespace {

// The entry `name` of host folder `dfd` (AT_FDCWD: `dir`) as a listing of
// kinds gives it: a plain file's or folder's kind from the directory read;
// a link (what it is) and a kind the file system leaves unknown take the
// stat. False when it vanished meanwhile.
bool typedEntry(int dfd, const std::string& dir, const platform::ListedName& e,
                std::vector<FileInfo>& out) {
  const std::string& name = e.name;
  const unsigned char type = e.type;
  if (type == DT_DIR || type == DT_REG) {
    FileInfo fi;
    fi.name = name;
    fi.isDir = type == DT_DIR;
    fi.isRegular = type == DT_REG;
    fi.mode = fi.isDir ? S_IFDIR : S_IFREG;
    fi.ino = e.ino;
    out.push_back(std::move(fi));
    return true;
  }
  const std::string at = dfd == AT_FDCWD ? (dir == "/" ? "" : dir) + "/" + name : name;
  struct stat st {};
  if (::fstatat(dfd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out.push_back(detail::InfoFromStat(st, name));
  return true;
}

}  // namespace

Result<std::vector<FileInfo>> detail::ListHost(const std::string& win, const std::string& host,
                                               ListDetail what) {
  if (auto f = detail::TakeFault(testing::Op::ReadDir, win)) return Fail(*f);
  // Names and kinds the pass has read whole already, with no change noted
  // in the folder since, are not read again.
  if (what == ListDetail::kKinds) {
    if (auto known = platform::ListedKinds(host)) {
      std::vector<FileInfo> out;
      out.reserve(known->size());
      for (const platform::ListedName& e : *known) (void)typedEntry(AT_FDCWD, host, e, out);
      return out;  // in the listing's order, by name
    }
  }
  const uint64_t stamp = platform::ListingStamp(host);
  int dfd;
  do {
    dfd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return Fail(detail::ErrnoError("readdir", win, errno));
  // The entries are read straight from the descriptor: a directory stream
  // would ask for the folder's status and flags again for every listing.
  std::vector<platform::ListedName> names;
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(dfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a folder that cannot be read further
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.push_back({std::string(name), e->d_type, e->d_ino});
    }
  }
  // Sorted once: the answer and the listing the cache keeps share the order.
  std::sort(
      names.begin(), names.end(),
      [](const platform::ListedName& a, const platform::ListedName& b) { return a.name < b.name; });
  std::vector<FileInfo> out;
  out.reserve(names.size());
  for (const platform::ListedName& e : names) {
    if (what == ListDetail::kKinds) {
      (void)typedEntry(dfd, host, e, out);
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(detail::InfoFromStat(st, e.name));
  }
  ::close(dfd);
  platform::NoteListed(host, std::move(names), stamp);
  return out;
}

namespace {

using testing::Op;

// Walks below a folder already reported; false when the walk must stop.
bool walkDir(const std::string& win, const std::string& host, const WalkFunc& fn) {
  auto entries = detail::ListHost(win, host);
  if (!entries) return fn(win, Result<FileInfo>(Fail(entries.error()))) != WalkAction::Stop;
  for (FileInfo& e : *entries) {
    std::string childWin = winpath::Join(win, e.name);
    std::string childHost = (host == "/" ? "" : host) + "/" + e.name;
    const bool dir = e.isDir && !e.isSymlink;
    Result<FileInfo> info = std::move(e);
    if (auto f = detail::TakeFault(Op::Lstat, childWin)) info = Fail(*f);
    WalkAction a = fn(childWin, info);
    if (a == WalkAction::Stop) return false;
    if (a == WalkAction::SkipDir || !dir || !info) continue;
    if (!walkDir(childWin, childHost, fn)) return false;
  }
  return true;
}

}  // namespace

void Walk(std::string_view root, const WalkFunc& fn) {
  const std::string win(root);
  auto found = detail::LookUp("lstat", root);
  if (!found) {
    (void)fn(win, Result<FileInfo>(Fail(found.error())));  // the walk ends either way
    return;
  }
  auto info = detail::LstatLookedUp(root, *found);
  const bool dir = info && info->isDir && !info->isSymlink;
  WalkAction a = fn(win, info);
  if (a != WalkAction::Continue || !dir) return;
  walkDir(win, found->path, fn);
}

DirTotals DirSizeAndCount(std::string_view root) { return DirSizeAndCount(root, nullptr); }

DirTotals DirSizeAndCount(std::string_view root,
                          const std::function<bool(std::string_view name)>& leaveOut) {
  DirTotals t;
  Walk(root, [&t, &leaveOut](const std::string&, const Result<FileInfo>& info) {
    if (!info) return WalkAction::SkipDir;  // unreadable entry or unlistable folder
    if (info->isDir || (leaveOut && leaveOut(info->name))) return WalkAction::Continue;
    t.bytes += info->size;
    t.files += 1;
    if (info->mtimeSec > t.newestUnix) t.newestUnix = info->mtimeSec;
    return WalkAction::Continue;
  });
  return t;
}

}  // namespace velmorant::fs

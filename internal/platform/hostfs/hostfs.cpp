/*
 * Wraps the system's file calls so that failures come back as Result or Status values with the
 * operation and path in them. Content reads share openRegular and readChunksOf, which ReadFile,
 * FileSHA256 and CopyFile build on. Files that must appear whole go through TempFile: it is
 * created beside the target, filled through its Writer, then synced and renamed by Commit, or
 * removed if Commit is never reached. Since errno is overwritten by later calls, it is saved or
 * turned into an error before any cleanup.
 */
#include "internal/platform/hostfs/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "internal/util/sha256.h"

namespace velmorant::hostfs {
namespace {

// 65536 bytes, the most that one callback of readChunksOf receives.
constexpr size_t kChunk = size_t(64) << 10;

// Opens `path` for reading without waiting and checks that it is a regular
// file; the descriptor is the caller's.
Result<int> openRegular(const std::string& path, Links links) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOFOLLOW concerns only the last
  // name of the path; links in the folders above it are still followed.
  int fd = ::open(path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct stat st {};
  // The check asks the open descriptor, not the path, so the file that was checked is the one that
  // is read even if the name changes hands.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Errorf("open {}: not a regular file", path));
  }
  // Reads of a regular file never wait; clearing the flag keeps it that way
  // on file systems that would answer EAGAIN.
  (void)::fcntl(fd, F_SETFL, 0);
  return fd;
}

// Closes the descriptor on every way out of a scope. It must not be copied, since each copy would
// close the same number.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Keeps 48 random bits as 12 hex digits, padded with zeros: 255 gives "0000000000ff". Each thread
// has its own generator, so no lock is needed. Names may still collide; TempFile::Create finds
// that out through O_EXCL.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

// Kind::Link can come out only when the mode was read without following links, as List does.
Kind kindOf(mode_t m) {
  if (S_ISREG(m)) return Kind::File;
  if (S_ISDIR(m)) return Kind::Dir;
  if (S_ISLNK(m)) return Kind::Link;
  return Kind::Other;
}

}  // namespace

bool IsMissing(const Error& err) { return Is(err, ErrNotExist); }

Error SysError(std::string_view op, std::string_view path, int err) {
  // A path that runs through a plain file, such as "a.txt/b", answers ENOTDIR; nothing can exist
  // there, so it counts as missing too.
  if (err == ENOENT || err == ENOTDIR) return Wrapf(ErrNotExist, "{} {}", op, path);
  if (err == EEXIST) return Wrapf(ErrExist, "{} {}", op, path);
  return Wrapf(Error(std::strerror(err)), "{} {}", op, path);
}

namespace {

// Reads from the descriptor's current position to the end and leaves it open. The view given to
// `chunk` is valid only during that call, as the next read reuses the buffer. A failure from
// `chunk` ends the reading and is returned unchanged.
Status readChunksOf(int fd, const std::string& path,
                    const std::function<Status(std::string_view)>& chunk) {
  std::string buf(kChunk, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("read", path, errno));
    if (n == 0) return Ok();
    if (Status s = chunk(std::string_view(buf.data(), static_cast<size_t>(n))); !s) return s;
  }
}

}  // namespace

Status ReadChunks(const std::string& path, const std::function<Status(std::string_view)>& chunk,
                  Links links) {
  Result<int> fd = openRegular(path, links);
  if (!fd) return Fail(fd.error());
  Fd closer{*fd};
  return readChunksOf(*fd, path, chunk);
}

Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  std::string out;
  // Marks a stop caused by the limit, so that it can be told from a failed read and reported with
  // the path and size.
  static const Error kTooLarge = Error::Sentinel("too large");
  Status s = ReadChunks(path, [&](std::string_view b) -> Status {
    out.append(b);
    // Tested after the append, so `out` may pass the limit by up to one chunk before the read
    // stops. A file of exactly `maxBytes` is accepted.
    if (out.size() > maxBytes) return Fail(kTooLarge);
    return Ok();
  });
  if (!s) {
    if (s.error().SameAs(kTooLarge))
      return Fail(Errorf("read {}: larger than {} bytes", path, maxBytes));
    return Fail(s.error());
  }
  return out;
}

Result<std::string> FileSHA256(const std::string& path) {
  util::Sha256 h;
  Status s = ReadChunks(path, [&](std::string_view b) {
    h.Update(b);
    return Ok();
  });
  if (!s) return Fail(s.error());
  return h.HexDigest();
}

// Empties an existing file in place, so other hard links to it see the change. `mode` matters only
// for a new file and is reduced by the umask.
Result<Writer> Writer::Create(const std::string& path, uint32_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", path, errno));
  return Writer(fd, path);
}

Result<Writer> Writer::CreateExclusive(const std::string& path, uint32_t mode) {
  // Removing the old name first gives the new file an inode of its own: a link at the path is not
  // written through, and whoever has the old file open keeps its content. If the name comes back
  // before the open, O_EXCL makes it fail.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", path, errno));
  return Writer(fd, path);
}

Result<Writer> Writer::Append(const std::string& path, uint32_t mode) {
  // Opened without blocking and checked before anything is written: a FIFO
  // or a device put at the path neither hangs the open nor takes the lines.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", path, errno));
  // The Writer owns the descriptor from here on, so the early returns below close it.
  Writer out(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(SysError("create", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("create {}: not a regular file", path));
  // The file is emptied only once its kind is known, which is why the open has no O_TRUNC. Setting
  // the flags to O_APPEND alone drops O_NONBLOCK and keeps each write at the end.
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, O_APPEND) != 0)
    return Fail(SysError("create", path, errno));
  return out;
}

// The source is left with -1, so its destructor closes nothing.
Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A close error is lost here; a caller that needs to know of it calls Close first.
Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
}

// One write may take only part of the data, so the loop drops what was taken and goes on. A result
// of 0 is reported as EIO instead of being retried forever. After a failure the part already
// written stays in the file.
Status Writer::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("write", path_, errno));
    if (n == 0) return Fail(SysError("write", path_, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status Writer::Chmod(uint32_t mode) {
  if (::fchmod(fd_, mode) != 0) return Fail(SysError("chmod", path_, errno));
  return Ok();
}

Status Writer::Sync() {
  if (::fsync(fd_) != 0) return Fail(SysError("sync", path_, errno));
  return Ok();
}

Status Writer::Close() {
  // The member is cleared before the close, so the descriptor is not closed twice even when
  // closing fails, and a second Close returns Ok.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return Fail(SysError("close", path_, errno));
  return Ok();
}

// The temporary file sits in the target's own folder because a rename cannot cross file systems.
// For "/a/b.txt" the name is "/a/.b.txt.tmp-" and 12 hex digits.
Result<TempFile> TempFile::Create(const std::string& target, uint32_t mode) {
  const std::string dir = Dir(target);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name =
        (dir == "/" ? "/" : dir + "/") + "." + Base(target) + ".tmp-" + randomSuffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The mode as asked, whatever the umask took away.
      (void)::fchmod(fd, mode);
      return TempFile(Writer(fd, name), target);
    }
    // Only a taken name is worth another try with a new suffix; other errors would come back the
    // same.
    if (errno != EEXIST) return Fail(SysError("create", name, errno));
  }
  return Fail(Errorf("create temporary file for {}: names taken", target));
}

TempFile::TempFile(TempFile&& other) noexcept
    : out_(std::move(other.out_)),
      target_(std::move(other.target_)),
      done_(std::exchange(other.done_, true)) {}

TempFile::~TempFile() {
  if (!done_) Discard();
}

// The order matters: the content is synced before the rename, so that after a crash the target
// does not name a file whose data never reached the disk. `done_` is set at the start, which turns
// the destructor's cleanup off, so each failing step removes the temporary file itself.
Status TempFile::Commit() {
  if (done_) return Fail(Errorf("commit {}: already done", target_));
  done_ = true;
  const std::string temp = out_.Path();
  if (Status s = out_.Sync(); !s) {
    ::unlink(temp.c_str());
    return s;
  }
  if (Status s = out_.Close(); !s) {
    ::unlink(temp.c_str());
    return s;
  }
  if (::rename(temp.c_str(), target_.c_str()) != 0) {
    Error err = SysError("rename", target_, errno);
    ::unlink(temp.c_str());
    return Fail(err);
  }
  // Makes the rename itself durable. If this fails, an error is returned although the target has
  // already been replaced.
  return SyncFolder(Dir(target_));
}

// Does nothing after Commit or an earlier Discard, so the target's new content is never touched.
void TempFile::Discard() {
  if (done_) return;
  done_ = true;
  const std::string temp = out_.Path();
  (void)out_.Close();
  if (!temp.empty()) ::unlink(temp.c_str());
}

Status WriteFileAtomic(const std::string& path, std::string_view data, uint32_t mode) {
  Result<TempFile> t = TempFile::Create(path, mode);
  if (!t) return Fail(t.error());
  if (Status s = t->Write(data); !s) return s;  // the destructor removes the temporary file
  return t->Commit();
}

Status CopyFile(const std::string& from, const std::string& to, uint32_t mode, Links links,
                uint64_t maxBytes) {
  Result<int> fd = openRegular(from, links);
  if (!fd) return Fail(fd.error());
  Fd closer{*fd};
  auto tooLarge = [&] {
    return Fail(Wrapf(ErrTooLarge, "copy {}: larger than {} bytes", from, maxBytes));
  };
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return Fail(SysError("read", from, errno));
  // Measured before the temporary file is made, so a source that is already too large leaves the
  // target's folder alone.
  if (uint64_t(st.st_size) > maxBytes) return tooLarge();
  Result<TempFile> t = TempFile::Create(to, mode);
  if (!t) return Fail(t.error());
  uint64_t copied = 0;
  bool over = false;
  Status s = readChunksOf(*fd, from, [&](std::string_view b) -> Status {
    copied += b.size();
    if (copied > maxBytes) {
      over = true;  // grew after it was measured
      return Fail(Error("too large"));
    }
    return t->Write(b);
  });
  // Tested before `s`, whose error is then only the callback's signal to stop. Returning here
  // destroys `t`, which removes the partial copy.
  if (over) return tooLarge();
  if (!s) return s;
  return t->Commit();
}

Result<std::string> MakeTempDir(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so `name` holds the real path afterwards.
  if (::mkdtemp(name.data()) == nullptr) return Fail(SysError("mkdir", name, errno));
  return name;
}

Result<std::vector<Entry>> List(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(SysError("open", dir, errno));
  std::vector<Entry> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a link is listed as a link even when it leads nowhere.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone meanwhile
    out.push_back({std::move(name), kindOf(st.st_mode)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Looks at the name itself, so a link that leads nowhere exists here, while IsRegularFile and
// IsDirectory follow it and answer false. False also covers paths that cannot be reached.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status CheckWritable(const std::string& path) {
  // The error is the bare system text, without the path or ErrNotExist, so IsMissing does not
  // recognise it.
  if (::access(path.c_str(), W_OK) != 0) return Fail(Error(std::strerror(errno)));
  return Ok();
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok();
  // unlink refuses a folder with EISDIR on Linux and EPERM elsewhere. rmdir takes only an empty
  // folder, so nothing below `path` is lost.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Ok();
  }
  return Fail(SysError("remove", path, errno));
}

namespace {

// Removes the entry `name` of the open folder `parent` and, for a folder,
// everything below it. Each folder is opened relative to the descriptor of
// the one above it with O_NOFOLLOW|O_DIRECTORY, and each entry unlinked
// relative to its folder's descriptor: an entry swapped for a link at any
// moment is removed as a link, never followed.
Status removeAt(int parent, const std::string& name, const std::string& shown) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Ok();
  if (errno != EISDIR && errno != EPERM) return Fail(SysError("remove", shown, errno));
  const int fd =
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Ok();
    // No longer a folder: whatever took its place is removed as it is.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Ok();
    }
    return Fail(SysError("remove", shown, errno));
  }
  // On success the stream owns `fd` and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int e = errno;
    ::close(fd);
    return Fail(SysError("remove", shown, e));
  }
  // The names are collected before anything is removed, since a folder that changes while it is
  // read may skip entries.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // The first failure stops the loop and leaves the remaining entries in place. The stream must
  // stay open until the loop ends, because the children are removed relative to its descriptor.
  Status st = Ok();
  for (const std::string& n : names)
    if (st = removeAt(fd, n, shown + "/" + n); !st) break;
  ::closedir(d);
  if (!st) return st;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return Fail(SysError("remove", shown, errno));
  return Ok();
}

}  // namespace

Status RemoveAll(const std::string& path) {
  if (path.empty()) return Ok();  // names nothing
  const std::string base = Base(path);
  // A path such as "a/.." would name a folder above the one written, so these endings are refused
  // before anything is opened.
  if (base == "." || base == ".." || base == "/")
    return Fail(Errorf("remove {}: not a removable name", path));
  // Links in the leading folders are followed here; only the last name and what lies below it are
  // handled without following.
  const int parent = ::open(Dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno == ENOENT) return Ok();
    return Fail(SysError("remove", path, errno));
  }
  Status st = removeAt(parent, base, path);
  ::close(parent);
  return st;
}

// An existing folder is accepted only if it passes the same checks as a new one, made on the open
// descriptor. Any permission bit for group or others refuses it: 0750 & 0077 leaves 050, while
// 0700 leaves 0. The mode is not corrected.
Result<std::string> PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(SysError("mkdir", path, errno));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                  (st.st_mode & 0077) == 0;
  ::close(fd);
  if (!ok) return Fail(Errorf("{}: not a folder of this user's only", path));
  return path;
}

std::optional<int64_t> FolderOwner(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder gives no owner.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return int64_t(st.st_uid);
}

Status Mkdir(const std::string& dir, uint32_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0) return Fail(SysError("mkdir", dir, errno));
  return Ok();
}

// Creates the parents first: with only "/a" present, "/a/b/c" recurses to "/a", then makes "/a/b"
// and "/a/b/c". The recursion ends at an existing folder, at "/", which is its own parent, or at
// ".".
Status MkdirAll(const std::string& dir, uint32_t mode) {
  if (dir.empty() || IsDirectory(dir)) return Ok();
  const std::string parent = Dir(dir);
  if (parent != dir && parent != ".") {
    if (Status s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved because IsDirectory may change errno. EEXIST with a folder there means that someone
    // else made it in between, which is as good.
    int e = errno;
    if (e == EEXIST && IsDirectory(dir)) return Ok();
    return Fail(SysError("mkdir", dir, e));
  }
  return Ok();
}

Status Chmod(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return Fail(SysError("chmod", path, errno));
  return Ok();
}

// Replaces an existing target file. Its error names both paths but carries only the system text,
// so IsMissing does not recognise a missing source.
Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Fail(Wrapf(Error(std::strerror(errno)), "rename {} {}", from, to));
  return Ok();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no file can slip in between; a taken name comes
  // back as ErrExist.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return Fail(SysError("rename", to, errno));
  return Ok();
}

// Syncing a file does not cover its name, which belongs to the folder; this makes entries added or
// renamed in `dir` durable.
Status SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("sync", dir, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return Fail(SysError("sync", dir, e));
  return Ok();
}

// Works on the text alone: "/a//b/" gives "/a", "/b" gives "/", and "b" or an empty path gives
// ".".
std::string Dir(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
  return std::string(dir);
}

// The counterpart of Dir: "/a/b/" gives "b", "/" stays "/", and an empty path stays empty.
std::string Base(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

Result<std::string> ReadLink(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
  if (n < 0) return Fail(SysError("readlink", path, errno));
  // readlink adds no terminator, so the returned count sets the length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Result<std::string> RealPath(const std::string& path) {
  char* got = ::realpath(path.c_str(), nullptr);
  if (!got) return Fail(SysError("realpath", path, errno));
  std::string out(got);
  // realpath allocated the result itself because it was given no buffer, so it is released with
  // free.
  std::free(got);
  return out;
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  // Empty when the folder cannot be told, for example because it was removed or its path does not
  // fit the buffer.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// These forward the bare calls: a failure is -1 with the reason left in errno for the caller to
// read at once.
int RenameCall(const char* from, const char* to) { return ::rename(from, to); }
int LinkCall(const char* existing, const char* added) { return ::link(existing, added); }
int UnlinkCall(const char* path) { return ::unlink(path); }
int DupCall(int fd) { return ::dup(fd); }
int CloseCall(int fd) { return ::close(fd); }

// Leaves the descriptor open for its owner, and its errors carry no path since only the number is
// known.
Status WriteDescriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace velmorant::hostfs

// Package fs: file operations on Windows-form paths.
//
// Every function takes an absolute Windows path (C:\Games\Foo\save.dat),
// resolves it through platform::Current() (drive map, case-insensitive match
// of each element) and acts on the host file. Errors name the operation and
// the Windows path: "open C:\x\y.dat: file does not exist", with the errno
// family reachable as a sentinel: Is(err, fs::ErrNotExist).
//
//   Result<std::string> text = fs::ReadFile("C:\\Games\\Foo\\config.ini");
//   Status s = fs::WriteFileAtomic("C:\\LorvenBackup\\meta.json", bytes, 0644);
//   Result<std::vector<fs::FileInfo>> list = fs::ReadDir("C:\\Games");
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::fs {

// Sentinels found through Is(): the errno family of the failure.
inline const Error ErrNotExist = Error::Sentinel("file does not exist");
inline const Error ErrExist = Error::Sentinel("file already exists");
inline const Error ErrPermission = Error::Sentinel("permission denied");
inline const Error ErrNotDir = Error::Sentinel("not a directory");
inline const Error ErrIsDir = Error::Sentinel("is a directory");
inline const Error ErrNotEmpty = Error::Sentinel("directory not empty");
// The disk (or the user's quota on it) is full: ENOSPC, EDQUOT. Its text is
// the one the window shows after the file's name.
inline const Error ErrNoSpace = Error::Sentinel("нет места на диске");

struct FileInfo {
  std::string name;  // the last element as stored on disk
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
  int64_t size = 0;
  int64_t mtimeSec = 0;   // modification time, Unix seconds (may be negative)
  int64_t mtimeNsec = 0;  // and nanoseconds within that second
  uint32_t mode = 0;      // st_mode (type and permission bits)
  uint64_t dev = 0;       // st_dev: the file system holding it (mount points differ)
  uint64_t ino = 0;       // st_ino: with `dev`, the file itself (see SameFile)
};

// Whether two informations (Stat or Lstat) describe one file or folder on the
// disk, whatever names led to it (another drive letter, a link, a bind mount,
// a second hard link).
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The host path behind a Windows path (platform::Current()->HostPath).
Result<std::string> HostPath(std::string_view path);

// Whether host path `path` is `dir` or lies under it: `dir` (trailing "/"
// ignored) is a byte prefix of `path` that ends at a "/" or at the end. Host
// paths compare exactly, as the host file system names them.
//   HostIsWithin("/p/a/b", "/p/a/") and HostIsWithin("/p/a", "/p/a"), not ("/p/ab", "/p/a")
bool HostIsWithin(std::string_view path, std::string_view dir);

// Information about the file, following links (Stat) or not (Lstat).
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> Lstat(std::string_view path);

// Stat succeeds / Stat succeeds and it is a folder. Every error gives false.
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);

// The folder's entries (no "." or ".."), sorted by name (bytes), each with
// its Lstat information. An entry that vanishes while listed is left out.
Result<std::vector<FileInfo>> ReadDir(std::string_view path);

// ReadDir for a listing that needs only names and kinds: each entry's name,
// isDir, isRegular and the type bits of mode (and its ino) come from the
// directory read itself, without a stat; size, times and dev stay 0. A link,
// and an entry whose kind the file system does not report, carry their whole
// Lstat information as in ReadDir.
Result<std::vector<FileInfo>> ReadDirTypes(std::string_view path);

// What ReadFile accepts of a file that comes from outside the program.
struct ReadLimits {
  // A larger file fails with "read <path>: larger than <n> bytes".
  int64_t maxBytes = int64_t(64) << 20;
  // A link at the last element of the path is followed only when true;
  // otherwise it fails with "open <path>: is a link".
  bool followLink = true;
};

// The whole file. The open never waits (a FIFO without a writer, a device)
// and only a regular file is read: anything else fails with "open <path>:
// not a regular file", so no reader hangs on a special file. Every file the
// program did not just write itself is read through this, with the limits
// that fit what the file is.
Result<std::string> ReadFile(std::string_view path, const ReadLimits& limits = {});

// Creates or truncates the file and writes `data` (not atomic: a crash can
// leave it partly written).
Status WriteFile(std::string_view path, std::string_view data, uint32_t mode = 0644);

// Writes `data` to a new temporary file beside `path`, fsyncs it, renames it
// over `path` and fsyncs the folder. A crash leaves either the old or the new
// content complete; after it returns, a power loss keeps the new one.
Status WriteFileAtomic(std::string_view path, std::string_view data, uint32_t mode = 0644);

// Creates the folder and missing parents; an existing folder is fine.
Status MkdirAll(std::string_view path, uint32_t mode = 0755);
Status Mkdir(std::string_view path, uint32_t mode = 0755);

// Removes a file or empty folder (Remove); a whole tree without following
// links, a missing path being success (RemoveAll).
Status Remove(std::string_view path);
Status RemoveAll(std::string_view path);

// rename(2) of `from` to `to` (same drive's host file system).
Status Rename(std::string_view from, std::string_view to);

// Renames `from` to `to` only when nothing has the name `to`
// (renameat2 RENAME_NOREPLACE): fails with ErrExist instead of replacing an
// empty folder or a file there. Faults injected for Op::Rename apply.
Status RenameNoReplace(std::string_view from, std::string_view to);

// Sets the permission bits of a file or folder; a link is refused with
// "chmod <path>: is a link" (chmod(2) would change its target).
Status Chmod(std::string_view path, uint32_t mode);

// The Windows form of the path with every link in it resolved (realpath(3)
// of its host path). Fails as Lstat does when a part of it is missing.
Result<std::string> Canonical(std::string_view path);

// The id of the mount that `path` (not following a link at it) lies on, as
// statx(2) gives it: a mount point (another volume, or a bind mount of the
// same file system, which the device number does not tell) has another id
// than its parent folder. Fails as Lstat does, and where the kernel gives
// no mount id.
Result<uint64_t> MountID(std::string_view path);

// Where a path lies on the disk: the Stat of its deepest existing element
// (the path itself when `exists`), then of every folder above that one on the
// host, links resolved, up to the host's root folder. Two paths whose
// first entries are the same file (SameFile) name one folder; a path lies
// inside a folder when the folder's own entry is among the path's. Fails
// with the error of a look-up that fails for another reason than a missing
// element. Reads the disk (one stat per folder); any thread.
struct Ancestry {
  bool exists = false;
  std::vector<FileInfo> chain;  // nearest first
};
Result<Ancestry> PhysicalAncestry(std::string_view path);

// link(2): a second name `newPath` for the file `existing` (same host file
// system). Fails with ErrExist when `newPath` exists, never replacing it, so
// a file prepared under a temporary name appears whole or not at all.
// Faults injected for Op::Rename apply.
Status Link(std::string_view existing, std::string_view newPath);

// Renames an unusable file to "<path>.bad-<UTC stamp>" (stamp
// 20260102T030405Z; "-2", "-3" ... appended when that name is taken) so that
// nothing later writes over it, and returns the new path.
Result<std::string> SetAside(std::string_view path);

// Creates `link` pointing to `target`: an absolute Windows target is stored as
// its host path, a relative one as written (with '/'). Readlink gives the
// target back in Windows form.
Status Symlink(std::string_view target, std::string_view link);
Result<std::string> Readlink(std::string_view path);

// Sets the modification (and access) time.
Status SetModTime(std::string_view path, int64_t unixSec, int64_t nsec = 0);

// Walks the tree under `root` in name order without following links, calling
// `fn(path, info)` for root and every entry (paths are Windows-form). A folder
// that cannot be listed is reported once with its error and skipped. Return
// Continue, SkipDir (for a folder: do not enter it) or Stop (end the walk).
enum class WalkAction { Continue, SkipDir, Stop };
using WalkFunc = std::function<WalkAction(const std::string& path, const Result<FileInfo>& info)>;
void Walk(std::string_view root, const WalkFunc& fn);

struct DirTotals {
  int64_t bytes = 0;       // sum of the sizes of every non-folder entry
  int64_t files = 0;       // number of non-folder entries (links included)
  int64_t newestUnix = 0;  // latest modification time, Unix seconds; never below 0
  bool operator==(const DirTotals&) const = default;
};

// Walks the tree under `root`, root included, without following links: a
// link (the root too) is not entered and counts as an entry of its own with
// its own size. Entries that cannot be read and folders that cannot be listed
// are skipped with their contents. Never fails: a missing root gives zeros, a
// file root gives its own size, 1 and its time. Does file I/O over the whole
// tree; any thread.
DirTotals DirSizeAndCount(std::string_view root);
// The same, leaving out every non-folder entry whose name `leaveOut` accepts
// (the root too, when it is not a folder).
DirTotals DirSizeAndCount(std::string_view root,
                          const std::function<bool(std::string_view name)>& leaveOut);

// Open flags (combine with |).
enum OpenFlags : int {
  kRead = 1,
  kWrite = 2,
  kReadWrite = kRead | kWrite,
  kCreate = 4,
  kExclusive = 8,  // with kCreate: fail with ErrExist when it exists
  kTruncate = 16,
  kAppend = 32,
  // Opening does not wait (a FIFO without a writer, a device); reads of a
  // regular file are unaffected. Readers that must not hang on a special file
  // open with it and check File::Stat().isRegular before reading.
  kNonBlock = 64,
  // A link at the last element fails to open ("open <path>: is a link").
  kNoFollow = 128,
};

// An open host file. Move-only; the destructor closes it (errors ignored).
class File {
 public:
  static Result<File> Open(std::string_view path, int flags, uint32_t mode = 0644);
  // Opens a regular file for reading without waiting (kNonBlock), a link at
  // the last element followed only when `followLink`. Anything but a regular
  // file on the open descriptor (FIFO, socket, device node, folder) fails
  // with "open <path>: not a regular file". `info`, when given, gets the
  // open file's information (the check reads it anyway).
  static Result<File> OpenRegular(std::string_view path, bool followLink = true,
                                  FileInfo* info = nullptr);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Reads up to buf.size() bytes; 0 at end of file.
  Result<size_t> Read(std::span<char> buf);
  // pread(2): up to buf.size() bytes at `offset`; 0 at end of file.
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset);
  // Writes all of `data` (retrying short writes).
  Status Write(std::string_view data);
  Status Sync();
  // Starts writing the file's dirty pages to the disk without waiting for
  // them (sync_file_range); a later Sync() then finds most of the work done.
  // Makes nothing durable by itself. Ignored where the call is missing.
  void StartFlush();
  // Waits for the disk writes of the file's pages that are under way and
  // reports a write-back error of the file that no descriptor has been told
  // of yet (a fresh descriptor hears of one from before it was opened). After
  // a syncfs of its file system (Dir::SyncFileSystem), success means the
  // content is on the disk. Faults injected for Op::Sync apply. Blocks.
  Status CheckWriteBack();
  Result<FileInfo> Stat() const;
  // Sets the open file's modification (and access) time (futimens).
  Status SetModTime(int64_t unixSec, int64_t nsec = 0);
  // Takes an exclusive advisory lock (flock) on the open file without
  // waiting: true when taken, false when another open description holds it
  // (this process's too). Released when the file is closed.
  Result<bool> TryLock();
  // Closes the descriptor, reporting the close(2) error.
  Status Close();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  friend class TempFile;
  friend class Dir;
  File(int fd, std::string path, std::string hostPath)
      : fd_(fd), path_(std::move(path)), hostPath_(std::move(hostPath)) {}
  int fd_ = -1;
  std::string path_;
  std::string hostPath_;
};

// A folder held open by its descriptor. Every name given to it is one element
// of the host folder (no separators); nothing done through it follows a link
// at that name, so the folders it creates and the files it writes stay
// physically inside it whatever the folder holds. The folder itself is opened
// through its path, links in that path followed. Errors name the Windows path
// of the element, as the path functions do. Move-only.
class Dir {
 public:
  static Result<Dir> Open(std::string_view path);

  // The sub-folder `name`; created with `mode` when missing and `create`. A
  // link or another kind of file at the name fails (never followed).
  Result<Dir> Sub(std::string_view name, bool create, uint32_t mode = 0755) const;
  // Opens the file `name` (flags as File::Open); a link at the name fails.
  Result<File> OpenFile(std::string_view name, int flags, uint32_t mode = 0644) const;
  // Information about `name`, not following a link.
  Result<FileInfo> Lstat(std::string_view name) const;
  // Removes the file or link `name` (a link itself, never its target).
  Status Remove(std::string_view name) const;
  // Sets the modification (and access) time of `name`, not following a link.
  Status SetModTime(std::string_view name, int64_t unixSec, int64_t nsec = 0) const;
  // fsync of the folder (its entries).
  Status Sync() const;
  // syncfs(2) of the file system holding the folder: every dirty page and
  // the journal written out in one pass. Reports the file system's write
  // errors, not each file's (File::CheckWriteBack). Faults injected for
  // Op::Sync on the folder's path apply. Blocks on the disk.
  Status SyncFileSystem() const;
  // Renames `from` to `to` inside the folder (renameat): whatever has the
  // name `to`, a link included, is replaced, never followed. Faults injected
  // for Op::Rename apply.
  Status Rename(std::string_view from, std::string_view to) const;
  // Another descriptor of the same folder.
  Result<Dir> Clone() const;

  // The Windows path of `name` inside this folder.
  std::string Child(std::string_view name) const;
  const std::string& Path() const { return dir_.path_; }
  const std::string& HostPath() const { return dir_.hostPath_; }
  int fd() const { return dir_.fd_; }

 private:
  explicit Dir(File dir) : dir_(std::move(dir)) {}
  File dir_;  // the folder's descriptor (opened O_DIRECTORY)
};

// Makes the content of many written files durable in one pass, far cheaper
// than an fsync (a journal commit and a disk-cache flush) per file: one
// syncfs(2) per file system they lie on writes every dirty page and commits
// the journal, then each file is opened and its write-back checked
// (sync_file_range waits, reporting the file's own write errors). Fails with
// "sync <path>: <reason>" for the first file that fails (or the first file of
// a file system whose syncfs fails) and sets *failed to its index when
// `failed` is given. Faults injected for Op::Sync on a listed path apply. Does
// not make the files' names durable: sync their folders (SyncFolder) after
// renaming them into place. Blocks on the disk; any thread.
Status SyncFiles(std::span<const std::string> paths, size_t* failed = nullptr);

// fsync of a folder, so that the entries created, renamed or removed in it
// survive a power loss. Faults injected for Op::Sync on the path apply.
Status SyncFolder(std::string_view path);

// Bytes available to this user on the file system holding `path` (statvfs).
Result<uint64_t> FreeBytes(std::string_view path);

// A temporary output file created O_EXCL beside its target (".<base>.tmp-
// <random>" in the target's folder). It ends in exactly one of Commit
// (fsync, rename over `dest`, fsync the folder) or Discard (close, remove);
// the destructor discards one left open. A failed Commit removes the
// temporary file too.
class TempFile {
 public:
  static Result<TempFile> Create(std::string_view target, uint32_t mode = 0644);
  // The same at exactly `tempPath`, for formats that fix the temporary name
  // (".zip.tmp"); fails with ErrExist when a file of that name exists.
  static Result<TempFile> CreateAt(std::string_view tempPath, uint32_t mode = 0644);
  // A temporary file of the caller's name inside `dir`, created exclusively
  // and never through a link (ErrExist when anything has that name). Commit
  // it with CommitIn.
  static Result<TempFile> CreateIn(const Dir& dir, std::string_view name, uint32_t mode = 0644);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  Status Write(std::string_view data);
  File& file() { return file_; }
  const std::string& Path() const { return tempPath_; }  // Windows form

  // Commits to `dest` (usually the target it was created for).
  Status Commit(std::string_view dest);
  Status Discard();
  // For a file of CreateIn: fsync, rename over `name` in the same folder (a
  // link there is replaced, not followed), fsync the folder.
  Status CommitIn(std::string_view name);

 private:
  TempFile(File f, std::string tempPath) : file_(std::move(f)), tempPath_(std::move(tempPath)) {}
  File file_;
  std::string tempPath_;
  bool done_ = false;
  int dirFd_ = -1;        // CreateIn: the folder's own descriptor
  std::string tempName_;  // CreateIn: the name inside it
};

}  // namespace velmorant::fs

// Package hostfs: file operations on host paths (/home/me/.config/sunshine/
// apps.json), for the pieces that work on the host's own files rather than on
// the Windows machine the fs package shows: the streaming host's files, release
// downloads, the program's own image, the per-user runtime folder.
//
// Errors name the operation and the path, "open /x/y: No such file or
// directory"; a missing file wraps ErrNotExist ("open /x/y: file does not
// exist") and an existing one ErrExist, found through Is().
//
//   Result<std::string> text = hostfs::ReadFile(conf, 1 << 20);
//   Status s = hostfs::WriteFileAtomic(appsJson, bytes, 0644);
//   Result<std::string> hex = hostfs::FileSHA256(package);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::hostfs {

inline const Error ErrNotExist = Error::Sentinel("file does not exist");
inline const Error ErrExist = Error::Sentinel("file already exists");
inline const Error ErrTooLarge = Error::Sentinel("file too large");

// Whether `err` says that a file was missing.
bool IsMissing(const Error& err);

// The error of a failed call: "<op> <path>: <reason of errno `err`>", the
// reason (ErrNotExist or ErrExist when `err` says so) as its cause.
Error SysError(std::string_view op, std::string_view path, int err);

inline constexpr size_t kDefaultReadCap = size_t(16) << 20;

// The whole regular file, at most `maxBytes`. The open never waits (a FIFO
// without a writer, a device) and only a regular file is read: anything else
// fails with "open <path>: not a regular file"; a larger file fails with
// "read <path>: larger than <n> bytes" after reading at most one buffer past
// the cap. A link at the end of `path` is followed.
Result<std::string> ReadFile(const std::string& path, size_t maxBytes = kDefaultReadCap);

// Whether a link at the end of a path read is followed.
enum class Links { Follow, Refuse };

// Reads the regular file in fixed-size chunks, handing each to `chunk` (which
// may stop the read by failing). The same checks as ReadFile, without a cap.
Status ReadChunks(const std::string& path, const std::function<Status(std::string_view)>& chunk,
                  Links links = Links::Follow);

// Lower-case hex SHA-256 of the file's bytes, read in chunks.
Result<std::string> FileSHA256(const std::string& path);

// A file open for writing, closed by its destructor.
class Writer {
 public:
  // Creates or truncates `path` with `mode`.
  static Result<Writer> Create(const std::string& path, uint32_t mode = 0644);
  // Creates `path` anew: whatever is there (a file, a link, never what a link
  // points at) is removed first, then the file is made with O_EXCL|O_NOFOLLOW,
  // so no other writer or planted link shares it.
  static Result<Writer> CreateExclusive(const std::string& path, uint32_t mode = 0600);
  // Opens `path` for appending, creating it with `mode` and truncating it.
  static Result<Writer> Append(const std::string& path, uint32_t mode = 0600);

  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&& other) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Writes all of `data` ("write <path>: <reason>" on failure).
  Status Write(std::string_view data);
  // Sets the file's mode.
  Status Chmod(uint32_t mode);
  // Flushes the bytes to disk ("sync <path>: <reason>").
  Status Sync();
  // Closes the file; a failed close is reported.
  Status Close();
  const std::string& Path() const { return path_; }

 private:
  friend class TempFile;
  Writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A new file under a temporary name beside its target. Commit flushes it,
// renames it over the target and flushes the folder, so a crash leaves either
// the old or the new content whole; Discard (and the destructor, when neither
// was called) removes it.
class TempFile {
 public:
  static Result<TempFile> Create(const std::string& target, uint32_t mode = 0644);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  Status Write(std::string_view data) { return out_.Write(data); }
  // The temporary file's own path.
  const std::string& Path() const { return out_.Path(); }
  const std::string& Target() const { return target_; }
  Status Commit();
  void Discard();

 private:
  TempFile(Writer out, std::string target) : out_(std::move(out)), target_(std::move(target)) {}
  Writer out_;
  std::string target_;
  bool done_ = false;
};

// Writes `data` to a temporary file beside `path`, flushes it, renames it over
// `path` and flushes the folder.
Status WriteFileAtomic(const std::string& path, std::string_view data, uint32_t mode = 0644);

// Streams the regular file `from` (a fixed buffer, whatever its size) into
// `to`, written atomically with `mode`. A file larger than `maxBytes` fails
// with ErrTooLarge ("copy <from>: larger than <n> bytes"): before anything
// is written when it already is, at the first byte past the bound when it
// grows meanwhile (nothing is left at `to` then).
Status CopyFile(const std::string& from, const std::string& to, uint32_t mode = 0644,
                Links links = Links::Follow, uint64_t maxBytes = UINT64_MAX);

// A new folder only this user may enter, named `prefix` and six random
// characters ("/var/tmp/velmorant-install-" gives "...-Ab3xYz").
Result<std::string> MakeTempDir(const std::string& prefix);

enum class Kind { File, Dir, Link, Other };

struct Entry {
  std::string name;
  Kind kind = Kind::Other;  // of the entry itself, links not followed
};

// The entries of folder `dir` sorted by name, without "." and "..".
Result<std::vector<Entry>> List(const std::string& dir);

bool Exists(const std::string& path);         // anything, a dangling link too
bool IsRegularFile(const std::string& path);  // links followed
bool IsDirectory(const std::string& path);    // links followed
// Whether this user may write `path` (a folder: create files in it).
Status CheckWritable(const std::string& path);

// Removes the file, link or empty folder; a missing one is fine.
Status Remove(const std::string& path);
// Removes the tree below and at `path` without following links, even one
// swapped in while it runs (every level is opened and unlinked through its
// folder's descriptor); a missing one is fine.
Status RemoveAll(const std::string& path);
// The folder `path`, made with mode 0700 when missing; fails ("<path>: not a
// folder of this user's only") when what is there is a link, not a folder,
// owned by another user or open to others.
Result<std::string> PrivateFolder(const std::string& path);
// The owner of the folder `path` itself (a link is not followed); nullopt
// when it is not a folder.
std::optional<int64_t> FolderOwner(const std::string& path);
// Creates `dir` with `mode`; ErrExist when something is there.
Status Mkdir(const std::string& dir, uint32_t mode = 0755);
// Creates the folder and missing parents; an existing folder is fine.
Status MkdirAll(const std::string& dir, uint32_t mode = 0755);
Status Chmod(const std::string& path, uint32_t mode);
Status Rename(const std::string& from, const std::string& to);
// Renames `from` to `to` only when nothing is at `to` ("rename <to>:
// <reason>", ErrExist when something is).
Status RenameNoReplace(const std::string& from, const std::string& to);
// Flushes the folder's entries to disk.
Status SyncFolder(const std::string& dir);

// The folder part of `path` ("." for a bare name, "/" for a name in the root).
std::string Dir(std::string_view path);
// The last element of `path`.
std::string Base(std::string_view path);
// The target of the link `path` ("readlink <path>: <reason>").
Result<std::string> ReadLink(const std::string& path);
// The absolute path with every link in it resolved ("realpath <path>: <reason>").
Result<std::string> RealPath(const std::string& path);
// This process's working folder; "" when it cannot be read.
std::string CurrentDir();

// ---- Descriptors and bare calls ----
//
// For code that hands descriptors to a library or puts fault-injecting
// stand-ins in place of a call: the system's calls with the system's
// semantics (0 or a descriptor, or -1 with errno set).

int RenameCall(const char* from, const char* to);
int LinkCall(const char* existing, const char* added);
int UnlinkCall(const char* path);
// A second descriptor of the open file `fd` (dup).
int DupCall(int fd);
int CloseCall(int fd);

// Writes all of `bytes` to the open descriptor `fd`, retrying short and
// interrupted writes; fails with "write: <reason>".
Status WriteDescriptor(int fd, std::string_view bytes);

}  // namespace velmorant::hostfs

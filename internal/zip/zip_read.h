// Reading zip archives through libzip, shared by the backup restore, the
// check of archives found in the backup root, the install archives and the
// console's save transfers: opening over a file the caller opened (or, for
// an archive file, a regular file only, so a FIFO never blocks), the same
// bounds on what its headers declare, and streaming one entry under a byte
// limit so that a lying header or a bomb costs at most that limit.
#pragma once

#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::zip {

// An entry yielded more bytes than the limit given to StreamEntry.
inline const Error ErrEntryTooLong = Error::Sentinel("archive entry longer than its limit");

// A read-only libzip archive; discarded when destroyed.
class Archive {
 public:
  // Opens the archive in `f` (its descriptor is duplicated, so `f` may be
  // closed afterwards); errors name `path`.
  static Result<std::unique_ptr<Archive>> Open(const fs::File& f, const std::string& path);
  ~Archive() { zip_discard(za_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_t* get() const { return za_; }

  // Streams entry `index` to `sink` in chunks and returns the bytes read.
  // Fails with ErrEntryTooLong before passing on a chunk that would take the
  // total past `limit`, with the sink's error, or with libzip's ("read
  // <name>: …", a CRC-32 mismatch included).
  Result<int64_t> StreamEntry(zip_uint64_t index, const std::string& name, int64_t limit,
                              const std::function<Status(std::string_view)>& sink) const;

 private:
  explicit Archive(zip_t* za) : za_(za) {}
  zip_t* za_;
};

// One file as the manifest of an archive this program wrote lists it: its
// size, the SHA-256 of its content (64 lower-case hex digits) and its
// modification time.
struct ListedFile {
  int64_t size = 0;
  std::string sha256;
  int64_t mtime = 0;  // Unix seconds
};
// The files of such a manifest by entry name.
using Listing = std::map<std::string, ListedFile>;

// One file entry of an archive, as its central directory declares it.
struct ArchiveEntry {
  zip_uint64_t index = 0;
  std::string name;
  int64_t size = 0;
  int64_t packed = 0;  // the compressed size its header declares
  uint32_t crc = 0;
  int64_t mtime = 0;       // the extended timestamp when present, else the MS-DOS time
  bool exactTime = false;  // mtime is the extended timestamp
};

// An archive file opened for reading, with the bounds every reader applies.
class ArchiveFile {
 public:
  // Opens the archive at `path` through fs::File::OpenRegular: anything but
  // a regular file fails at once. Errors name `path`.
  static Result<std::unique_ptr<ArchiveFile>> Open(const std::string& path);

  // The file entries (not folders) in archive order.
  Result<std::vector<ArchiveEntry>> Files() const;

  // Refuses content whose declared total `bytes` is more than deflate can
  // expand this archive to: "архив отклонён: <n> Б данных в архиве из <m> Б —
  // такого сжатия не бывает". Such headers lie or share their data (a bomb).
  Status CheckExpansion(uint64_t bytes) const;
  // Refuses one entry of more than 32 MiB whose `size` is more than 200 times
  // its `packed` bytes (taken as at most the archive file's size): "архив
  // отклонён: <name> — <size> Б из <packed> Б сжатых данных, больше чем в 200
  // раз". Saves never pack that tightly; a bomb does. Every path that expands
  // an entry calls it before the entry is read.
  Status CheckEntry(std::string_view name, int64_t size, int64_t packed) const;
  // CheckEntry of each entry, CheckExpansion of their total, then, when it is more than the
  // space free where `dest` lies (its nearest existing folder): "недостаточно
  // места: нужно <n> Б, свободно <m> Б". Reads no entry; call it before
  // anything is written.
  //
  // With `listed` (the file list of a manifest that vouches for an archive
  // this program wrote), each entry is bound by its listed size instead of
  // CheckEntry's ratio, however tightly it packs: an entry the list does not
  // name ("архив отклонён: <name> нет в описи снэпшота") or whose header
  // declares another size ("архив отклонён: <name> — <n> Б, а в описи
  // снэпшота <m> Б") is refused. The same listing must then be given to
  // CopyTo, which holds each entry's bytes to its listed SHA-256.
  Status CheckSizes(const std::vector<ArchiveEntry>& entries, const std::string& dest,
                    const Listing* listed = nullptr) const;

  // Copies the entry's content into `out` and returns the bytes written,
  // never more than the size its header declares: data longer or shorter
  // than that fails ("read <name>: данных больше/меньше, чем указано в
  // архиве ..."), and so does data that does not match its CRC-32. With
  // `listed`, the bytes are hashed as they are written, and data whose
  // SHA-256 is not the listed one fails ("read <name>: содержимое не
  // совпадает с описью снэпшота"); the caller removes what was written. An ended `ctx` (checked
  // before each block is written) fails with ctx.Err().
  Result<int64_t> CopyTo(const Context& ctx, const ArchiveEntry& e, fs::File& out,
                         const Listing* listed = nullptr) const;

  const Archive& zip() const { return *zip_; }

 private:
  ArchiveFile(std::unique_ptr<Archive> zip, int64_t packed)
      : zip_(std::move(zip)), packed_(packed) {}
  std::unique_ptr<Archive> zip_;
  int64_t packed_;  // the archive file's size
};

}  // namespace velmorant::zip

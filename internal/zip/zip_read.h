// Reading zip archives through libzip, shared by the backup restore, the
// check of archives found in the backup root, the install archives and the
// console's save transfers: opening over a file the caller opened, and
// streaming one entry under a byte limit so that a lying header or a bomb
// costs at most that limit.
#pragma once

#include <zip.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/fs/fs.h"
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

}  // namespace velmorant::zip

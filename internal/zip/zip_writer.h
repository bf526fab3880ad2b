// The snapshot archive writer: a streaming zip writer on zlib that produces
// the one exact layout snapshot archives have.
//
// Layout: one Deflate (level 5) entry per file, in the order given; no folder
// entries and no comment (other callers may choose the level, stored folder
// entries and Unix modes through WriteOptions and Entry); general-purpose bit 3 set with CRC-32 and
// sizes in a signed data descriptor after the data; the MS-DOS time in local time plus an
// extended-timestamp extra field (0x5455, flags 1, 32-bit unsigned Unix
// seconds; left out for a time before 1970 or after 2106, which the field
// cannot hold) in both the local and the central header; bit 11 (UTF-8) only when the name
// holds a byte outside 0x20..0x7D and reads as UTF-8 (NeedsUTF8Flag); zip64 records only where a
// size, an offset or the entry count needs them.
//
// Entries are independent Deflate streams, so several threads compress them
// at once while one thread writes them in order. An entry whose reader can
// read at an offset (Entry::positional) and that is larger than one part
// (1 MiB) is cut into parts of fixed size that several threads compress at
// once: each part's stream is primed with the 32 KiB before it and all but
// the last end on a byte boundary (a sync flush), so the parts joined are one
// Deflate stream. Every entry and part is compressed by the same calls with
// the same buffer sizes whatever the thread count, so the bytes are the same
// as a one-thread write.
//
//   std::vector<zip::Entry> entries = {{.name = "a.sav", .mtime = t, .size = n,
//                                       .open = [&] { return OpenMyFile(); }}};
//   zip::FdSink sink(fd);
//   Result<uint64_t> bytes = zip::Write(ctx, sink, entries, {.threads = 4});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::zip {

// The id of the extended-timestamp extra field ("UT"): the writer stores each
// entry's modification time in it, the reader takes the time from it.
inline constexpr std::uint16_t kExtraTimeID = 0x5455;

// A readable stream of one entry's content.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 at the end. Fails with the read error.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // Reads up to buf.size() bytes at `offset` without moving Read's position;
  // 0 at the end. Called from several threads at once, and only for an entry
  // marked `positional`. The default fails.
  virtual Result<size_t> ReadAt(std::span<char> buf, uint64_t offset);
  // The modification time of what is read, when the reader knows it (the
  // file as opened): the entry's headers then carry it instead of
  // Entry::mtime.
  virtual std::optional<int64_t> ModTime() const { return std::nullopt; }
};

// Where the archive bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// A sink over an open host file descriptor (not owned), writing in large
// blocks. Errors carry errno's text.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status Write(std::string_view bytes) override;

 private:
  int fd_;
};

struct Entry {
  std::string name;   // entry name, "/" between components
  int64_t mtime = 0;  // modification time, Unix seconds
  uint64_t size = 0;  // expected size; decides up front whether the entry is zip64
  // Opens the content. Called once, on a worker thread; not for a folder.
  std::function<Result<std::unique_ptr<Reader>>()> open;
  // The reader that `open` gives reads at offsets (Reader::ReadAt), so a
  // large entry may be read and compressed in parts on several threads.
  bool positional = false;
  // When set, sees every byte of the content as it is archived, in order;
  // its calls come from worker threads, never two at once. The bytes it saw
  // are exactly the entry's content in the archive.
  std::function<void(std::string_view)> observe;
  // A folder entry (name ending in "/"): stored, no data, no descriptor.
  bool folder = false;
  // When not 0: the Unix mode bits kept in the central header (a Unix
  // "made by" host); 0 keeps the MS-DOS host with no modes.
  uint32_t mode = 0;
};

struct WriteOptions {
  int threads = 0;  // compressing threads; 0 = the number of cores
  int level = 5;    // Deflate level of every entry (snapshots use 5)
  // Compressed bytes that entries ahead of the one being written may hold in
  // memory together (besides a few MiB of the current entry).
  size_t queueBytes = 64 << 20;
  // An entry whose `open` fails is left out of the archive (no header, no
  // central record) instead of failing the write.
  bool leaveOutUnopened = false;
};

// Writes the whole archive into `sink` and returns the number of bytes
// written. The first failure (opening an entry, unless it is left out;
// reading one; writing the sink) stops every worker and is returned as it
// came, with nothing more written.
// An entry that grows past 4 GiB although its expected size did not need
// zip64 fails with "zip: <name> grew past 4 GiB while archiving". An ended
// `ctx` (checked before each entry and before each block read from one)
// fails the same way with ctx.Err(); what the sink got by then is no archive.
// Blocks; starts and joins its own threads.
Result<uint64_t> Write(const Context& ctx, Sink& sink, std::span<const Entry> entries,
                       const WriteOptions& opts = {});

// Whether `name` gets the UTF-8 flag: a byte below 0x20 or above 0x7D, in a
// name that is well-formed UTF-8 without control bytes other than tab, CR and
// LF. Any other name (invalid UTF-8, a control character) is stored as its
// raw bytes without the flag, so that readers keep the archive and the
// program reads the name back byte for byte.
bool NeedsUTF8Flag(std::string_view name);

// The MS-DOS date and time of `unixSeconds` in the local time zone, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosTime ToDosTime(int64_t unixSeconds);

}  // namespace velmorant::zip

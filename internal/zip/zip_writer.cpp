#include "internal/zip/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmorant::zip {
namespace {

constexpr size_t kInChunk = 256 * 1024;       // bytes read from a file per deflate call
constexpr size_t kOutChunk = 256 * 1024;      // compressed bytes handed over at a time
constexpr size_t kSlotCap = 4 * 1024 * 1024;  // queued bytes of the entry being written
constexpr size_t kWriteBuf = 1024 * 1024;
constexpr uint64_t k32 = 0xFFFFFFFFu;
constexpr uint64_t k16 = 0xFFFFu;

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUTF8 = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kHostUnix = 3;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kExtraTime = 0x5455;
constexpr uint16_t kExtraZip64 = 0x0001;

void put16(std::string& b, uint64_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}
void put64(std::string& b, uint64_t v) {
  put32(b, v & k32);
  put32(b, v >> 32);
}

// Whether deflate output of `size` input bytes may reach 4 GiB.
bool plannedZip64(uint64_t size) {
  // zlib's deflateBound for the default window and memory level.
  uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
  return size >= k32 || bound >= k32;
}

std::string timeExtra(int64_t mtime) {
  std::string b;
  put16(b, kExtraTime);
  put16(b, 5);
  b.push_back(1);
  put32(b, static_cast<uint32_t>(mtime));
  return b;
}

// One entry's compressed output on its way from a worker to the writer.
struct Slot {
  std::deque<std::string> chunks;
  size_t queued = 0;
  bool done = false;
  std::optional<Error> err;
  uint32_t crc = 0;
  uint64_t usize = 0;
  uint64_t csize = 0;
};

class Pipeline {
 public:
  Pipeline(const Context& ctx, std::span<const Entry> entries, int threads, size_t budget,
           int level)
      : ctx_(ctx),
        entries_(entries),
        level_(level),
        slots_(entries.size()),
        window_(static_cast<size_t>(threads) * 4),
        budget_(budget) {}

  void Start(int threads) {
    for (int i = 0; i < threads; i++) workers_.emplace_back([this] { work(); });
  }

  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    windowCv_.notify_all();
    spaceCv_.notify_all();
    writerCv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  // Moves the next compressed bytes of entry `i` into `out`; true when the
  // entry is complete (then `out` holds its last bytes, maybe none).
  bool Take(size_t i, std::string& out) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[i];
    writerOn_ = i;
    writerCv_.wait(lk, [&] { return !s.chunks.empty() || s.done; });
    out.clear();
    if (!s.chunks.empty()) {
      out = std::move(s.chunks.front());
      s.chunks.pop_front();
      s.queued -= out.size();
      queuedTotal_ -= out.size();
      bool wake = spaceWaiters_ > 0;
      lk.unlock();
      if (wake) spaceCv_.notify_all();
      return false;
    }
    return true;
  }

  // Entry `i` is written: workers may move on past it.
  void Advance(size_t i) {
    bool wake;
    {
      std::lock_guard lk(mu_);
      current_ = i + 1;
      queuedTotal_ -= slots_[i].queued;
      slots_[i] = Slot{.done = true};  // drop what it held
      wake = spaceWaiters_ > 0;
    }
    windowCv_.notify_one();           // one more entry may be taken
    if (wake) spaceCv_.notify_all();  // the next entry's worker now only waits for its own slot
  }

  const Slot& Outcome(size_t i) {
    std::lock_guard lk(mu_);
    return slots_[i];
  }

 private:
  void work() {
    std::vector<char> in(kInChunk);
    z_stream z{};
    if (deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      z.state = nullptr;
    }
    for (;;) {
      size_t i;
      bool more;  // another entry may be taken now: pass the wake-up on
      {
        std::unique_lock lk(mu_);
        windowCv_.wait(
            lk, [&] { return stop_ || next_ >= slots_.size() || next_ < current_ + window_; });
        if (stop_ || next_ >= slots_.size()) break;
        i = next_++;
        more = next_ < slots_.size() && next_ < current_ + window_;
      }
      if (more) windowCv_.notify_one();
      if (z.state == nullptr) {
        finish(i, Error("zip: deflate init failed"), 0, 0, 0);
        continue;
      }
      deflateReset(&z);
      compress(i, z, in);
    }
    if (z.state != nullptr) deflateEnd(&z);
  }

  // Hands one chunk to the writer; false when the pipeline is stopping. The
  // entry being written waits only for its own slot to drain; entries ahead
  // of it share `budget_`, so large ones can be compressed ahead while the
  // memory held stays bounded. The writer drains the current entry, so some
  // worker can always go on.
  bool push(size_t i, std::string chunk) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[i];
    spaceWaiters_++;
    spaceCv_.wait(lk, [&] {
      return stop_ || (i == current_ ? s.queued < kSlotCap : queuedTotal_ < budget_);
    });
    spaceWaiters_--;
    if (stop_) return false;
    s.queued += chunk.size();
    queuedTotal_ += chunk.size();
    s.chunks.push_back(std::move(chunk));
    bool wake = writerOn_ == i;
    lk.unlock();
    if (wake) writerCv_.notify_one();
    return true;
  }

  void finish(size_t i, std::optional<Error> err, uint32_t crc, uint64_t usize, uint64_t csize) {
    bool wake;
    {
      std::lock_guard lk(mu_);
      Slot& s = slots_[i];
      s.done = true;
      s.err = std::move(err);
      s.crc = crc;
      s.usize = usize;
      s.csize = csize;
      wake = writerOn_ == i;
    }
    if (wake) writerCv_.notify_one();
  }

  // Compresses entry `i` with a freshly reset stream `z`.
  void compress(size_t i, z_stream& z, std::vector<char>& in) {
    const Entry& e = entries_[i];
    if (ctx_.Done()) return finish(i, ctx_.Err(), 0, 0, 0);
    if (e.folder) return finish(i, std::nullopt, 0, 0, 0);
    auto reader = e.open();
    if (!reader) return finish(i, reader.error(), 0, 0, 0);

    uLong crc = crc32(0, nullptr, 0);
    uint64_t usize = 0, csize = 0;
    // Small entries get a small first buffer; the chunk size does not change
    // the compressed bytes.
    size_t cap = static_cast<size_t>(std::min<uint64_t>(kOutChunk, e.size + (e.size >> 10) + 64));
    std::string out(cap, '\0');
    size_t outUsed = 0;
    std::optional<Error> err;
    bool eof = false;
    while (!err) {
      size_t n = 0;
      if (!eof) {
        if (ctx_.Done()) {
          err = ctx_.Err();
          break;
        }
        auto r = (*reader)->Read(std::span<char>(in.data(), in.size()));
        if (!r) {
          err = r.error();
          break;
        }
        n = *r;
        eof = (n == 0);
      }
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), n);
      usize += n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
      int flush = eof ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + outUsed);
        z.avail_out = static_cast<uInt>(cap - outUsed);
        rc = deflate(&z, flush);
        outUsed = cap - z.avail_out;
        if (outUsed == cap) {
          csize += outUsed;
          if (!push(i, std::move(out))) err = Error("zip: stopped");
          cap = kOutChunk;
          out.assign(cap, '\0');
          outUsed = 0;
        }
      } while (!err && (z.avail_in > 0 || (eof && rc != Z_STREAM_END)));
      if (eof) break;
    }
    if (!err && outUsed > 0) {
      out.resize(outUsed);
      csize += outUsed;
      if (!push(i, std::move(out))) err = Error("zip: stopped");
    }
    if (!err && !plannedZip64(e.size) && (usize >= k32 || csize >= k32)) {
      err = Errorf("zip: {} grew past 4 GiB while archiving", e.name);
    }
    finish(i, std::move(err), static_cast<uint32_t>(crc), usize, csize);
  }

  const Context& ctx_;
  std::span<const Entry> entries_;
  int level_;
  std::mutex mu_;
  std::condition_variable writerCv_;
  std::condition_variable windowCv_;  // workers waiting for an entry to take
  std::condition_variable spaceCv_;   // workers waiting for room in their slot
  std::vector<Slot> slots_;
  size_t next_ = 0;             // next entry a worker takes
  size_t current_ = 0;          // entry the writer is on
  size_t writerOn_ = SIZE_MAX;  // entry the writer waits for
  size_t window_;               // how far ahead of the writer workers may go
  size_t budget_;               // compressed bytes queued for entries ahead of the writer
  size_t queuedTotal_ = 0;      // compressed bytes queued in all slots
  int spaceWaiters_ = 0;        // workers waiting in push
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Buffers archive bytes and counts them.
class Out {
 public:
  explicit Out(Sink& sink) : sink_(sink) { buf_.reserve(kWriteBuf); }
  Status Put(std::string_view b) {
    offset_ += b.size();
    if (buf_.size() + b.size() > kWriteBuf) {
      if (auto st = Flush(); !st) return st;
      if (b.size() >= kWriteBuf) return sink_.Write(b);
    }
    buf_.append(b);
    return Ok();
  }
  Status Flush() {
    if (buf_.empty()) return Ok();
    auto st = sink_.Write(buf_);
    buf_.clear();
    return st;
  }
  uint64_t offset() const { return offset_; }

 private:
  Sink& sink_;
  std::string buf_;
  uint64_t offset_ = 0;
};

struct Written {
  uint16_t flags = 0;
  DosTime dos;
  bool zip64 = false;  // sizes carried as zip64
  uint32_t crc = 0;
  uint64_t usize = 0, csize = 0, offset = 0;
};

std::string localHeader(const Entry& e, const Written& w) {
  std::string b;
  put32(b, kLocalSig);
  put16(b, w.zip64 ? kVersion45 : kVersion20);
  put16(b, w.flags);
  put16(b, e.folder ? kMethodStored : kMethodDeflate);
  put16(b, w.dos.time);
  put16(b, w.dos.date);
  put32(b, 0);  // CRC-32 and sizes follow in the data descriptor (a folder has none)
  put32(b, w.zip64 ? k32 : 0);
  put32(b, w.zip64 ? k32 : 0);
  std::string extra = timeExtra(e.mtime);
  if (w.zip64) {
    put16(extra, kExtraZip64);
    put16(extra, 16);
    put64(extra, 0);
    put64(extra, 0);
  }
  put16(b, e.name.size());
  put16(b, extra.size());
  b += e.name;
  b += extra;
  return b;
}

std::string descriptor(const Written& w) {
  std::string b;
  put32(b, kDescriptorSig);
  put32(b, w.crc);
  if (w.zip64) {
    put64(b, w.csize);
    put64(b, w.usize);
  } else {
    put32(b, w.csize);
    put32(b, w.usize);
  }
  return b;
}

std::string centralHeader(const Entry& e, const Written& w) {
  bool offset64 = w.offset >= k32;
  uint16_t version = (w.zip64 || offset64) ? kVersion45 : kVersion20;
  std::string extra = timeExtra(e.mtime);
  if (w.zip64 || offset64) {
    std::string z;
    if (w.zip64) {
      put64(z, w.usize);
      put64(z, w.csize);
    }
    if (offset64) put64(z, w.offset);
    put16(extra, kExtraZip64);
    put16(extra, z.size());
    extra += z;
  }
  std::string b;
  put32(b, kCentralSig);
  // Made by: an MS-DOS host, so no Unix modes are implied, unless the entry
  // carries its mode (a Unix host, the mode in the high half of the
  // external attributes).
  put16(b, e.mode != 0 ? (kHostUnix << 8) | version : version);
  put16(b, version);
  put16(b, w.flags);
  put16(b, e.folder ? kMethodStored : kMethodDeflate);
  put16(b, w.dos.time);
  put16(b, w.dos.date);
  put32(b, w.crc);
  put32(b, w.zip64 ? k32 : w.csize);
  put32(b, w.zip64 ? k32 : w.usize);
  put16(b, e.name.size());
  put16(b, extra.size());
  put16(b, 0);  // comment
  put16(b, 0);  // disk number
  put16(b, 0);  // internal attributes
  put32(b, (static_cast<uint64_t>(e.mode & 0xFFFF) << 16) | (e.folder ? 0x10 : 0));
  put32(b, offset64 ? k32 : w.offset);
  b += e.name;
  b += extra;
  return b;
}

std::string endRecords(uint64_t count, uint64_t cdOffset, uint64_t cdSize) {
  std::string b;
  bool need64 = count >= k16 || cdOffset >= k32 || cdSize >= k32;
  if (need64) {
    uint64_t end64At = cdOffset + cdSize;
    put32(b, kEnd64Sig);
    put64(b, 44);  // size of the rest of this record
    put16(b, kVersion45);
    put16(b, kVersion45);
    put32(b, 0);
    put32(b, 0);
    put64(b, count);
    put64(b, count);
    put64(b, cdSize);
    put64(b, cdOffset);
    put32(b, kLocator64Sig);
    put32(b, 0);
    put64(b, end64At);
    put32(b, 1);
  }
  put32(b, kEndSig);
  put16(b, 0);
  put16(b, 0);
  put16(b, std::min(count, k16));
  put16(b, std::min(count, k16));
  put32(b, std::min(cdSize, k32));
  put32(b, std::min(cdOffset, k32));
  put16(b, 0);  // no comment
  return b;
}

Result<uint64_t> writeAll(const Context& ctx, Out& out, Pipeline& p,
                          std::span<const Entry> entries) {
  std::vector<Written> written(entries.size());
  std::string chunk;
  for (size_t i = 0; i < entries.size(); i++) {
    if (ctx.Done()) return Fail(ctx.Err());
    const Entry& e = entries[i];
    Written& w = written[i];
    w.flags = (e.folder ? 0 : kFlagDescriptor) | (NeedsUTF8Flag(e.name) ? kFlagUTF8 : 0);
    w.dos = ToDosTime(e.mtime);
    w.zip64 = plannedZip64(e.size);
    w.offset = out.offset();
    if (auto st = out.Put(localHeader(e, w)); !st) return Fail(st.error());
    while (!p.Take(i, chunk)) {
      if (auto st = out.Put(chunk); !st) return Fail(st.error());
    }
    const Slot& s = p.Outcome(i);
    if (s.err) return Fail(*s.err);
    w.crc = s.crc;
    w.usize = s.usize;
    w.csize = s.csize;
    p.Advance(i);
    if (e.folder) continue;
    if (auto st = out.Put(descriptor(w)); !st) return Fail(st.error());
  }
  uint64_t cdOffset = out.offset();
  for (size_t i = 0; i < entries.size(); i++) {
    if (auto st = out.Put(centralHeader(entries[i], written[i])); !st) return Fail(st.error());
  }
  uint64_t cdSize = out.offset() - cdOffset;
  if (auto st = out.Put(endRecords(entries.size(), cdOffset, cdSize)); !st) {
    return Fail(st.error());
  }
  if (auto st = out.Flush(); !st) return Fail(st.error());
  return out.offset();
}

}  // namespace

Status FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool NeedsUTF8Flag(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7D) return true;
  }
  return false;
}

DosTime ToDosTime(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980) {
    tm = std::tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
  } else if (tm.tm_year + 1900 > 2107) {
    tm = std::tm{};
    tm.tm_year = 207;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
  }
  DosTime d;
  d.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  d.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

Result<uint64_t> Write(const Context& ctx, Sink& sink, std::span<const Entry> entries,
                       const WriteOptions& opts) {
  int threads = opts.threads > 0
                    ? opts.threads
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(threads), std::max<size_t>(entries.size(), 1)));
  Pipeline p(ctx, entries, threads, std::max<size_t>(opts.queueBytes, 1), opts.level);
  p.Start(threads);
  Out out(sink);
  auto r = writeAll(ctx, out, p, entries);
  p.Stop();
  return r;
}

}  // namespace velmorant::zip

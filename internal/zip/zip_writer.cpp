#include "internal/zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/util/strings.h"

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

// The extended-timestamp field of `mtime`, or "" for a time it cannot hold
// (the reader then has the MS-DOS time alone, and a snapshot its manifest).
std::string timeExtra(int64_t mtime) {
  std::string b;
  if (mtime < 0 || mtime > int64_t(std::numeric_limits<uint32_t>::max())) return b;
  put16(b, kExtraTimeID);
  put16(b, 5);
  b.push_back(1);
  put32(b, static_cast<uint32_t>(mtime));
  return b;
}

// One item of work: a whole entry, or one part of a large positional one.
struct Item {
  size_t entry = 0;
  uint64_t part = 0;   // index of the part within its entry
  uint64_t parts = 1;  // parts of its entry
};

// Compressed chunks on their way to the writer, oldest first. An empty queue
// holds no memory: a large entry has one slot per MiB (65,536 for 64 GiB),
// all made when the archive starts and dropped when it ends, and a queue that
// allocates when made (std::deque) turned those into seconds on a loaded
// machine, after a cancel as well as before the first read.
class ChunkQueue {
 public:
  bool empty() const { return head_ == chunks_.size(); }
  void push_back(std::string chunk) { chunks_.push_back(std::move(chunk)); }
  std::string pop_front() {
    std::string chunk = std::move(chunks_[head_++]);
    if (head_ == chunks_.size()) {
      chunks_.clear();
      head_ = 0;
    } else if (head_ >= 16 && head_ * 2 >= chunks_.size()) {
      chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return chunk;
  }

 private:
  std::vector<std::string> chunks_;
  size_t head_ = 0;  // the oldest chunk not taken
};

// One item's compressed output on its way from a worker to the writer.
struct Slot {
  ChunkQueue chunks;
  size_t queued = 0;
  bool done = false;
  std::optional<Error> err;
  uint32_t crc = 0;    // of this item's bytes
  uint64_t usize = 0;  // this item's bytes
  uint64_t csize = 0;
};

// What the items of one entry share: its reader, opened once by whichever
// of them comes first and closed when the last of them is done, and the
// order in which its parts are observed.
struct Source {
  std::once_flag opened;
  std::unique_ptr<Reader> reader;
  std::optional<Error> openErr;
  std::optional<int64_t> mtime;  // the reader's ModTime
  // Guarded by the pipeline's lock.
  uint64_t unfinished = 0;  // items not done yet
  uint64_t turn = 0;        // the next part whose bytes are observed
  bool ended = false;       // a part came up short: the content ends there
  // The first part that failed before its turn: the parts after it stop;
  // those before it go on, so the writer meets the failure itself.
  uint64_t failedPart = UINT64_MAX;
  std::string tail;  // the last kDict bytes observed: the next part's dictionary
};

class Pipeline {
 public:
  Pipeline(const Context& ctx, std::span<const Entry> entries, int threads, size_t budget,
           int level)
      : ctx_(ctx),
        entries_(entries),
        level_(level),
        sources_(std::make_unique<Source[]>(entries.size())),
        window_(static_cast<size_t>(threads) * 64),
        budget_(budget) {
    firstItem_.reserve(entries.size() + 1);
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry& e = entries[i];
      firstItem_.push_back(items_.size());
      uint64_t parts =
          (e.positional && !e.folder && e.size > kPart) ? (e.size + kPart - 1) / kPart : 1;
      for (uint64_t k = 0; k < parts; k++)
        items_.push_back(Item{.entry = i, .part = k, .parts = parts});
      sources_[i].unfinished = parts;
    }
    firstItem_.push_back(items_.size());
    slots_.resize(items_.size());
  }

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
    turnCv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  size_t ItemCount() const { return items_.size(); }

  // The items of entry `i`: [first, end).
  size_t FirstItem(size_t i) const { return firstItem_[i]; }
  size_t EndItem(size_t i) const { return firstItem_[i + 1]; }

  // Waits until item `j` has output or is done. By then its entry's reader
  // is opened (or failed to open).
  void WaitStarted(size_t j) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[j];
    writerOn_ = j;
    writerCv_.wait(lk, [&] { return !s.chunks.empty() || s.done; });
  }

  // After WaitStarted on an item of entry `i`: whether its open failed, and
  // the time its reader gives.
  bool Unopened(size_t i) {
    std::lock_guard lk(mu_);
    return sources_[i].openErr.has_value();
  }
  std::optional<int64_t> ModTime(size_t i) {
    std::lock_guard lk(mu_);
    return sources_[i].mtime;
  }

  // Moves the next compressed bytes of item `j` into `out`; true when the
  // item is complete (then `out` holds its last bytes, maybe none).
  bool Take(size_t j, std::string& out) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[j];
    writerOn_ = j;
    writerCv_.wait(lk, [&] { return !s.chunks.empty() || s.done; });
    out.clear();
    if (!s.chunks.empty()) {
      out = s.chunks.pop_front();
      s.queued -= out.size();
      queuedTotal_ -= out.size();
      bool wake = spaceWaiters_ > 0;
      lk.unlock();
      if (wake) spaceCv_.notify_all();
      return false;
    }
    return true;
  }

  // Item `j` is written: workers may move on past it.
  void Advance(size_t j) {
    bool wake;
    {
      std::lock_guard lk(mu_);
      current_ = j + 1;
      queuedTotal_ -= slots_[j].queued;
      slots_[j] = Slot{.done = true};  // drop what it held
      wake = spaceWaiters_ > 0;
    }
    windowCv_.notify_one();           // one more item may be taken
    if (wake) spaceCv_.notify_all();  // the next item's worker now only waits for its own slot
  }

  const Slot& Outcome(size_t j) {
    std::lock_guard lk(mu_);
    return slots_[j];
  }

 private:
  // Input bytes of one part of a large entry, and the dictionary each part
  // after the first is primed with (Deflate's whole window).
  static constexpr uint64_t kPart = 1 << 20;
  static constexpr size_t kDict = 32 * 1024;

  void work() {
    std::vector<char> in(kInChunk);
    std::vector<char> part;  // a whole part, for the entries read in parts
    z_stream z{};
    if (deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      z.state = nullptr;
    }
    for (;;) {
      size_t j;
      bool more;  // another item may be taken now: pass the wake-up on
      {
        std::unique_lock lk(mu_);
        windowCv_.wait(
            lk, [&] { return stop_ || next_ >= slots_.size() || next_ < current_ + window_; });
        if (stop_ || next_ >= slots_.size()) break;
        j = next_++;
        more = next_ < slots_.size() && next_ < current_ + window_;
      }
      if (more) windowCv_.notify_one();
      if (z.state == nullptr) {
        fail(j, Error("zip: deflate init failed"));
        continue;
      }
      deflateReset(&z);
      run(j, z, in, part);
    }
    if (z.state != nullptr) deflateEnd(&z);
  }

  // Hands one chunk to the writer; false when the pipeline is stopping. The
  // item being written waits only for its own slot to drain; items ahead of
  // it share `budget_`, so they can be compressed ahead while the memory
  // held stays bounded. The writer drains the current item, so some worker
  // can always go on.
  bool push(size_t j, std::string chunk) {
    std::unique_lock lk(mu_);
    Slot& s = slots_[j];
    spaceWaiters_++;
    spaceCv_.wait(lk, [&] {
      return stop_ || (j == current_ ? s.queued < kSlotCap : queuedTotal_ < budget_);
    });
    spaceWaiters_--;
    if (stop_) return false;
    s.queued += chunk.size();
    queuedTotal_ += chunk.size();
    s.chunks.push_back(std::move(chunk));
    bool wake = writerOn_ == j;
    lk.unlock();
    if (wake) writerCv_.notify_one();
    return true;
  }

  void finish(size_t j, std::optional<Error> err, uint32_t crc, uint64_t usize, uint64_t csize) {
    bool wake;
    std::unique_ptr<Reader> spent;  // closed outside the lock
    {
      std::lock_guard lk(mu_);
      Source& src = sources_[items_[j].entry];
      if (--src.unfinished == 0) spent = std::move(src.reader);
      Slot& s = slots_[j];
      s.done = true;
      s.err = std::move(err);
      s.crc = crc;
      s.usize = usize;
      s.csize = csize;
      wake = writerOn_ == j;
    }
    if (wake) writerCv_.notify_one();
  }

  // Ends item `j` with `err`; the later parts of its entry stop waiting for
  // their turn.
  void fail(size_t j, Error err) {
    const Item& it = items_[j];
    if (it.parts > 1) {
      {
        std::lock_guard lk(mu_);
        Source& src = sources_[it.entry];
        src.failedPart = std::min(src.failedPart, it.part);
      }
      turnCv_.notify_all();
    }
    finish(j, std::move(err), 0, 0, 0);
  }

  // Waits until the parts before part `k` of `src` are observed. Returns the
  // dictionary for part k and whether the content ended before it; nullopt
  // when the pipeline stops or an earlier part failed.
  std::optional<std::pair<std::string, bool>> awaitTurn(Source& src, uint64_t k) {
    std::unique_lock lk(mu_);
    turnCv_.wait(lk, [&] { return stop_ || src.failedPart < k || src.turn == k; });
    if (stop_ || src.failedPart < k) return std::nullopt;
    return std::make_pair(src.tail, src.ended);
  }

  // The bytes of the part whose turn it is are observed: keeps their last
  // kDict bytes for the next part and passes the turn on. A part shorter than
  // kPart ends the content. `done`: no later part needs what this one saw
  // (the content ended before it, or it is the last).
  void passTurn(Source& src, std::string_view bytes, bool done) {
    {
      std::lock_guard lk(mu_);
      if (done) {
        std::string().swap(src.tail);  // no later part needs it
      } else {
        if (bytes.size() < kPart) src.ended = true;
        src.tail.assign(bytes.substr(bytes.size() - std::min(bytes.size(), kDict)));
      }
      src.turn++;
    }
    turnCv_.notify_all();
  }

  // Runs item `j` with a freshly reset stream `z`.
  void run(size_t j, z_stream& z, std::vector<char>& in, std::vector<char>& part) {
    const Item& it = items_[j];
    const Entry& e = entries_[it.entry];
    Source& src = sources_[it.entry];
    if (ctx_.Done()) return fail(j, ctx_.Err());
    if (e.folder) return finish(j, std::nullopt, 0, 0, 0);
    std::call_once(src.opened, [&] {
      auto r = e.open();
      std::lock_guard lk(mu_);
      if (r) {
        src.reader = std::move(*r);
        src.mtime = src.reader->ModTime();
      } else {
        src.openErr = r.error();
      }
    });
    if (!src.reader) {
      std::optional<Error> err;
      {
        std::lock_guard lk(mu_);
        err = src.openErr;
      }
      return finish(j, std::move(err), 0, 0, 0);
    }
    if (it.parts == 1) return stream(j, z, in, *src.reader, false, 0, {});
    if (it.part + 1 < it.parts) return middle(j, z, part, src);
    auto turn = awaitTurn(src, it.part);
    if (!turn) return finish(j, Error("zip: stopped"), 0, 0, 0);
    auto& [dict, ended] = *turn;
    if (ended) {
      // The content ended in an earlier part, which did not end the stream.
      passTurn(src, {}, true);
      return stream(j, z, in, *src.reader, true, 0, {}, /*empty=*/true);
    }
    stream(j, z, in, *src.reader, true, it.part * kPart, dict);
    passTurn(src, {}, true);
  }

  // A part before the last of a large entry: read whole, observed in its
  // turn, compressed with the bytes before it as dictionary, ended with a
  // sync flush.
  void middle(size_t j, z_stream& z, std::vector<char>& part, Source& src) {
    const Item& it = items_[j];
    const Entry& e = entries_[it.entry];
    part.resize(kPart);
    uint64_t offset = it.part * kPart;
    size_t n = 0;
    while (n < kPart) {
      if (ctx_.Done()) return fail(j, ctx_.Err());
      size_t want = std::min<size_t>(kInChunk, kPart - n);
      auto r = src.reader->ReadAt(std::span<char>(part.data() + n, want), offset + n);
      if (!r) return fail(j, r.error());
      if (*r == 0) break;
      n += *r;
    }
    auto turn = awaitTurn(src, it.part);
    if (!turn) return finish(j, Error("zip: stopped"), 0, 0, 0);
    auto& [dict, ended] = *turn;
    std::string_view bytes(part.data(), n);
    if (ended) {
      passTurn(src, {}, true);
      return finish(j, std::nullopt, crc32(0, nullptr, 0), 0, 0);
    }
    if (e.observe) e.observe(bytes);
    passTurn(src, bytes, false);
    uLong crc = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), n);
    if (!dict.empty()) {
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()),
                           static_cast<uInt>(dict.size()));
    }
    Output out(*this, j, kOutChunk);
    std::optional<Error> err = out.Deflate(z, bytes, Z_SYNC_FLUSH);
    if (!err) err = out.Flush();
    finish(j, std::move(err), static_cast<uint32_t>(crc), n, out.csize());
  }

  // Compressed bytes of one item, handed to the writer in kOutChunk pieces.
  class Output {
   public:
    Output(Pipeline& p, size_t j, size_t firstCap)
        : p_(p), j_(j), cap_(firstCap), buf_(cap_, '\0') {}
    // Deflates `bytes` with `flush`, until all input is taken and, for a
    // flush, all output is out.
    std::optional<Error> Deflate(z_stream& z, std::string_view bytes, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(bytes.size());
      for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf_.data() + used_);
        z.avail_out = static_cast<uInt>(cap_ - used_);
        int rc = deflate(&z, flush);
        used_ = cap_ - z.avail_out;
        bool full = used_ == cap_;
        if (full) {
          csize_ += used_;
          if (!p_.push(j_, std::move(buf_))) return Error("zip: stopped");
          cap_ = kOutChunk;
          buf_.assign(cap_, '\0');
          used_ = 0;
        }
        if (z.avail_in > 0) continue;
        if (flush == Z_FINISH) {
          if (rc == Z_STREAM_END) return std::nullopt;
          continue;
        }
        // A sync flush is complete once deflate leaves room in the buffer.
        if (flush == Z_SYNC_FLUSH && full) continue;
        return std::nullopt;
      }
    }
    // Hands over what is left.
    std::optional<Error> Flush() {
      if (used_ == 0) return std::nullopt;
      buf_.resize(used_);
      csize_ += used_;
      used_ = 0;
      if (!p_.push(j_, std::move(buf_))) return Error("zip: stopped");
      return std::nullopt;
    }
    uint64_t csize() const { return csize_; }

   private:
    Pipeline& p_;
    size_t j_;
    size_t cap_;
    std::string buf_;
    size_t used_ = 0;
    uint64_t csize_ = 0;
  };

  // Reads and compresses a whole entry (`positional` false, from the reader's
  // position) or the last part of a large one (from `offset` to the end,
  // primed with `dict`), ending the stream. `empty`: nothing is read, only
  // the stream's end is written.
  void stream(size_t j, z_stream& z, std::vector<char>& in, Reader& reader, bool positional,
              uint64_t offset, std::string_view dict, bool empty = false) {
    const Item& it = items_[j];
    const Entry& e = entries_[it.entry];
    if (!dict.empty()) {
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()),
                           static_cast<uInt>(dict.size()));
    }
    uLong crc = crc32(0, nullptr, 0);
    uint64_t usize = 0;
    // Small entries get a small first buffer; the chunk size does not change
    // the compressed bytes.
    uint64_t expect = it.parts == 1 ? e.size : kPart;
    Output out(*this, j,
               static_cast<size_t>(std::min<uint64_t>(kOutChunk, expect + (expect >> 10) + 64)));
    std::optional<Error> err;
    bool eof = empty;
    while (!err) {
      size_t n = 0;
      if (!eof) {
        if (ctx_.Done()) {
          err = ctx_.Err();
          break;
        }
        std::span<char> buf(in.data(), in.size());
        auto r = positional ? reader.ReadAt(buf, offset + usize) : reader.Read(buf);
        if (!r) {
          err = r.error();
          break;
        }
        n = *r;
        eof = (n == 0);
      }
      std::string_view bytes(in.data(), n);
      if (n > 0 && e.observe) e.observe(bytes);
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), n);
      usize += n;
      err = out.Deflate(z, bytes, eof ? Z_FINISH : Z_NO_FLUSH);
      if (eof) break;
    }
    if (!err) err = out.Flush();
    if (err && it.parts > 1) return fail(j, std::move(*err));
    finish(j, std::move(err), static_cast<uint32_t>(crc), usize, out.csize());
  }

  const Context& ctx_;
  std::span<const Entry> entries_;
  int level_;
  std::mutex mu_;
  std::condition_variable writerCv_;
  std::condition_variable windowCv_;  // workers waiting for an item to take
  std::condition_variable spaceCv_;   // workers waiting for room in their slot
  std::condition_variable turnCv_;    // parts waiting for the parts before them
  std::vector<Item> items_;
  std::vector<size_t> firstItem_;  // per entry, and the item count at the end
  std::unique_ptr<Source[]> sources_;
  std::vector<Slot> slots_;     // per item
  size_t next_ = 0;             // next item a worker takes
  size_t current_ = 0;          // item the writer is on
  size_t writerOn_ = SIZE_MAX;  // item the writer waits for
  // How many items ahead of the writer workers may go: many, since a small
  // entry takes well under a millisecond while the item being written may be
  // a part that takes tens; `budget_` bounds the memory they hold.
  size_t window_;
  size_t budget_;           // compressed bytes queued for items ahead of the writer
  size_t queuedTotal_ = 0;  // compressed bytes queued in all slots
  int spaceWaiters_ = 0;    // workers waiting in push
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
  int64_t mtime = 0;  // the file's as opened, else the entry's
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
  std::string extra = timeExtra(w.mtime);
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
  std::string extra = timeExtra(w.mtime);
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

Result<uint64_t> writeAll(const Context& ctx, Out& out, Pipeline& p, std::span<const Entry> entries,
                          bool leaveOutUnopened) {
  std::vector<Written> written(entries.size());
  std::vector<size_t> kept;  // entries in the archive
  kept.reserve(entries.size());
  std::string chunk;
  for (size_t i = 0; i < entries.size(); i++) {
    if (ctx.Done()) return Fail(ctx.Err());
    const Entry& e = entries[i];
    Written& w = written[i];
    const size_t first = p.FirstItem(i), end = p.EndItem(i);
    // The headers wait for the entry to be opened: the time of the file as
    // opened goes into them.
    p.WaitStarted(first);
    if (leaveOutUnopened && !e.folder && p.Unopened(i)) {
      for (size_t j = first; j < end; j++) {
        while (!p.Take(j, chunk)) {
        }
        p.Advance(j);
      }
      continue;
    }
    w.mtime = p.ModTime(i).value_or(e.mtime);
    w.flags = (e.folder ? 0 : kFlagDescriptor) | (NeedsUTF8Flag(e.name) ? kFlagUTF8 : 0);
    w.dos = ToDosTime(w.mtime);
    w.zip64 = plannedZip64(e.size);
    w.offset = out.offset();
    if (auto st = out.Put(localHeader(e, w)); !st) return Fail(st.error());
    for (size_t j = first; j < end; j++) {
      while (!p.Take(j, chunk)) {
        if (auto st = out.Put(chunk); !st) return Fail(st.error());
      }
      const Slot& s = p.Outcome(j);
      if (s.err) return Fail(*s.err);
      w.crc =
          j == first
              ? s.crc
              : static_cast<uint32_t>(crc32_combine(w.crc, s.crc, static_cast<z_off_t>(s.usize)));
      w.usize += s.usize;
      w.csize += s.csize;
      p.Advance(j);
    }
    kept.push_back(i);
    if (e.folder) continue;
    if (!w.zip64 && (w.usize >= k32 || w.csize >= k32)) {
      return Fail(Errorf("zip: {} grew past 4 GiB while archiving", e.name));
    }
    if (auto st = out.Put(descriptor(w)); !st) return Fail(st.error());
  }
  uint64_t cdOffset = out.offset();
  for (size_t i : kept) {
    if (auto st = out.Put(centralHeader(entries[i], written[i])); !st) return Fail(st.error());
  }
  uint64_t cdSize = out.offset() - cdOffset;
  if (auto st = out.Put(endRecords(kept.size(), cdOffset, cdSize)); !st) {
    return Fail(st.error());
  }
  if (auto st = out.Flush(); !st) return Fail(st.error());
  return out.offset();
}

}  // namespace

Result<size_t> Reader::ReadAt(std::span<char>, uint64_t) {
  return Fail(Error("zip: this reader cannot read at an offset"));
}

Status FdSink::Write(std::string_view bytes) { return hostfs::WriteDescriptor(fd_, bytes); }

namespace {

// Whether readers that trust the UTF-8 flag can take `name` as UTF-8: well
// formed by the project's one check (strutil::IsValidUTF8, which refuses
// overlong forms and surrogates that Python's zipfile refuses the whole
// archive for), and, the one rule of its own, no control byte but tab, CR
// and LF (libzip refuses the whole archive as inconsistent when a flagged
// name holds one).
bool readableAsUTF8(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  return strutil::IsValidUTF8(name);
}

}  // namespace

bool NeedsUTF8Flag(std::string_view name) {
  bool outside = false;
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7D) outside = true;
  }
  return outside && readableAsUTF8(name);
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
  Pipeline p(ctx, entries, threads, std::max<size_t>(opts.queueBytes, 1), opts.level);
  p.Start(static_cast<int>(
      std::min<size_t>(static_cast<size_t>(threads), std::max<size_t>(p.ItemCount(), 1))));
  Out out(sink);
  auto r = writeAll(ctx, out, p, entries, opts.leaveOutUnopened);
  p.Stop();
  return r;
}

}  // namespace velmorant::zip

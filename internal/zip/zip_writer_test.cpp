#include "internal/zip/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "internal/zip/test_tools.h"

namespace velmorant::zip {
namespace {

namespace tt = testtools;

using tt::StringReader;

class StringSink : public Sink {
 public:
  Status Write(std::string_view b) override {
    bytes.append(b);
    return Ok();
  }
  std::string bytes;
};

Entry memEntry(std::string name, std::string content, int64_t mtime = 1738367999) {
  auto s = std::make_shared<const std::string>(std::move(content));
  uint64_t size = s->size();
  return Entry{.name = std::move(name),
               .mtime = mtime,
               .size = size,
               .open = [s]() -> Result<std::unique_ptr<Reader>> {
                 return std::make_unique<StringReader>(s);
               }};
}

// Deterministic bytes: `random` ones do not compress, the others do.
std::string generated(size_t n, uint32_t seed, bool random) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    s[i] = random ? static_cast<char>(x >> 24) : static_cast<char>('a' + (i / 7 + (x >> 30)) % 5);
  }
  return s;
}

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = std::filesystem::temp_directory_path() /
           ("vm-zip-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string save(const std::string& bytes, const std::string& name = "a.zip") {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  std::filesystem::path dir_;
};

TEST_F(ZipWriterTest, HeaderFieldsPerName) {
  struct Case {
    std::string name;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"a.sav", false},
      {"\xC3\xA9.sav", true},
      {"a~b", true},
      {"dir/x}y z.sav", false},
      {"tab\tname", true},
      {"back\\slash", false},
      // Not UTF-8, though shaped like it: an overlong "/", a surrogate, a
      // code point above U+10FFFF. U+FFFD itself is UTF-8.
      {"\xC0\xAF.sav", false},
      {"\xED\xA0\x80.sav", false},
      {"\xF4\x90\x80\x80", false},
      {"\xEF\xBF\xBD.sav", true},
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < cases.size(); i++) {
    entries.push_back(memEntry(cases[i].name, "content " + std::to_string(i), 1738367999 + i));
  }
  StringSink sink;
  auto n = Write(Context::Background(), sink, entries, {.threads = 2});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, sink.bytes.size());

  auto raw = tt::RawEntries(sink.bytes);
  ASSERT_EQ(raw.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    const auto& e = raw[i];
    EXPECT_EQ(e.name, cases[i].name);
    uint32_t flags = 0x0008 | (cases[i].utf8 ? 0x0800 : 0);
    EXPECT_EQ(e.localFlags, flags);
    EXPECT_EQ(e.centralFlags, flags);
    uint32_t t = static_cast<uint32_t>(1738367999 + i);
    std::string ext = {'\x55',
                       '\x54',
                       '\x05',
                       '\x00',
                       '\x01',
                       static_cast<char>(t & 0xFF),
                       static_cast<char>((t >> 8) & 0xFF),
                       static_cast<char>((t >> 16) & 0xFF),
                       static_cast<char>(t >> 24)};
    EXPECT_EQ(e.localExtra, ext);
    EXPECT_EQ(e.centralExtra, ext);
    std::string content = "content " + std::to_string(i);
    EXPECT_EQ(e.crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    EXPECT_EQ(e.usize, content.size());
    EXPECT_EQ(e.descriptorSig, 0x08074b50u);
    EXPECT_EQ(e.descriptorCrc, e.crc);
  }
  // The end record closes the file: no comment.
  EXPECT_EQ(sink.bytes.substr(sink.bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(tt::Le16(sink.bytes, sink.bytes.size() - 2), 0u);

  // An outside reader accepts it and sees the times in the local zone (UTC here).
  auto py = tt::PythonCheck(save(sink.bytes));
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_NE(py.out.find("a.sav|8|9|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("2025-01-31 23:59:58"), std::string::npos) << py.out;  // 2-second DOS time
  auto uz = tt::Run({"unzip", "-t", save(sink.bytes, "b.zip")});
  EXPECT_EQ(uz.code, 0) << uz.out;
}

TEST_F(ZipWriterTest, DosTimeIsLocalAndClamped) {
  struct Case {
    const char* tz;
    int64_t unix;
    int year, mon, day, hour, min, sec;
  };
  const std::vector<Case> cases = {
      {"UTC", 1738367999, 2025, 1, 31, 23, 59, 58},
      {"MSK-3", 1738367999, 2025, 2, 1, 2, 59, 58},
      {"UTC", 0, 1980, 1, 1, 0, 0, 0},
      {"UTC", 5000000000000, 2107, 12, 31, 23, 59, 58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.unix));
    setenv("TZ", c.tz, 1);
    tzset();
    DosTime d = ToDosTime(c.unix);
    EXPECT_EQ(d.date >> 9, c.year - 1980);
    EXPECT_EQ((d.date >> 5) & 0xF, c.mon);
    EXPECT_EQ(d.date & 0x1F, c.day);
    EXPECT_EQ(d.time >> 11, c.hour);
    EXPECT_EQ((d.time >> 5) & 0x3F, c.min);
    EXPECT_EQ((d.time & 0x1F) * 2, c.sec);
  }
}

// The extended-timestamp field holds 32-bit unsigned seconds: a time it
// cannot hold is left out rather than stored wrapped.
TEST_F(ZipWriterTest, TheExtendedTimeIsLeftOutWhereItCannotHoldTheTime) {
  const std::vector<std::pair<int64_t, bool>> cases = {
      {157766400, true},    // 1975-01-01
      {4294967295, true},   // 2106-02-07, the last second it holds
      {4294967296, false},  // one second later
      {4733510400, false},  // 2120-01-01
      {-1, false},          // 1969-12-31
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < cases.size(); i++)
    entries.push_back(memEntry("f" + std::to_string(i), "x", cases[i].first));
  StringSink sink;
  ASSERT_TRUE(Write(Context::Background(), sink, entries));
  const std::string path = save(sink.bytes);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << err;
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].first);
    for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
      zip_uint16_t len = 0;
      const zip_uint8_t* ext = zip_file_extra_field_get_by_id(za, i, kExtraTimeID, 0, &len, where);
      ASSERT_EQ(ext != nullptr, cases[i].second);
      if (!ext) continue;
      ASSERT_EQ(len, 5);
      const uint32_t t = uint32_t(ext[1]) | (uint32_t(ext[2]) << 8) | (uint32_t(ext[3]) << 16) |
                         (uint32_t(ext[4]) << 24);
      EXPECT_EQ(int64_t(t), cases[i].first);
    }
  }
  zip_discard(za);
}

TEST_F(ZipWriterTest, ThreadCountDoesNotChangeBytes) {
  std::vector<Entry> entries;
  for (int i = 0; i < 200; i++) {
    entries.push_back(
        memEntry("small/" + std::to_string(1000 + i), generated(100 + i * 37, i, i % 3 == 0)));
  }
  entries.push_back(memEntry("z/big-text", generated(9 << 20, 7, false)));
  entries.push_back(memEntry("z/big-random", generated(6 << 20, 8, true)));
  entries.push_back(memEntry("z/empty", ""));
  StringSink one, many, tight;
  ASSERT_TRUE(Write(Context::Background(), one, entries, {.threads = 1}));
  ASSERT_TRUE(Write(Context::Background(), many, entries, {.threads = 8}));
  // Entries ahead of the writer that must wait for room in a small shared queue.
  ASSERT_TRUE(Write(Context::Background(), tight, entries, {.threads = 8, .queueBytes = 64 << 10}));
  EXPECT_EQ(one.bytes.size(), many.bytes.size());
  EXPECT_TRUE(one.bytes == many.bytes);
  EXPECT_TRUE(one.bytes == tight.bytes);
  auto py = tt::PythonCheck(save(many.bytes), false);
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out.substr(0, py.out.find(' ')), "203");
}

Entry positionalEntry(std::string name, std::shared_ptr<const std::string> content,
                      uint64_t declared, std::string* seen = nullptr) {
  return Entry{.name = std::move(name),
               .mtime = 1738367999,
               .size = declared,
               .open = [content]() -> Result<std::unique_ptr<Reader>> {
                 return std::make_unique<StringReader>(content);
               },
               .positional = true,
               .observe =
                   [seen](std::string_view b) {
                     if (seen) seen->append(b);
                   }};
}

// The inflated content of every entry, by name (python's zipfile checks each
// CRC on the way).
std::string inflatedDigest(const std::string& archive) {
  static const char* kScript = R"(
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.file_size, hashlib.sha256(z.read(i)).hexdigest())
)";
  auto r = tt::Run({"python3", "-c", kScript, archive});
  return r.code == 0 ? r.out : "failed: " + r.out;
}

std::string sha256Line(const std::string& name, const std::string& content) {
  std::string path =
      std::filesystem::temp_directory_path() / ("vm-zip-sha-" + std::to_string(getpid()));
  std::ofstream(path, std::ios::binary) << content;
  auto r = tt::Run({"sha256sum", path});
  std::filesystem::remove(path);
  return name + " " + std::to_string(content.size()) + " " + r.out.substr(0, 64) + "\n";
}

// Large positional entries are compressed in parts on several threads: the
// bytes do not depend on the threads or the queue, every entry inflates to
// its content with the right CRC, `observe` sees exactly that content, and
// the parts, primed with the bytes before them, compress about as well as
// one stream.
TEST_F(ZipWriterTest, LargeEntriesInPartsAreOneStream) {
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"a-small", generated(100 << 10, 1, false)},
      {"b-text", generated((5 << 20) + 1, 2, false)},
      {"c-random", generated((3 << 20) + (1 << 19), 3, true)},
      {"d-two-parts-exactly", generated(2 << 20, 4, false)},
  };
  std::vector<std::string> seen(cases.size());
  std::vector<Entry> entries, whole;
  std::string want;
  for (size_t i = 0; i < cases.size(); i++) {
    auto c = std::make_shared<const std::string>(cases[i].content);
    entries.push_back(positionalEntry(cases[i].name, c, c->size(), &seen[i]));
    whole.push_back(memEntry(cases[i].name, cases[i].content));
    want += sha256Line(cases[i].name, cases[i].content);
  }
  StringSink one, many, tight, oneStream;
  ASSERT_TRUE(Write(Context::Background(), one, entries, {.threads = 1}));
  for (auto& s : seen) s.clear();
  ASSERT_TRUE(Write(Context::Background(), many, entries, {.threads = 8}));
  ASSERT_TRUE(Write(Context::Background(), tight, entries, {.threads = 8, .queueBytes = 64 << 10}));
  ASSERT_TRUE(Write(Context::Background(), oneStream, whole, {.threads = 8}));
  EXPECT_TRUE(one.bytes == many.bytes);
  EXPECT_TRUE(one.bytes == tight.bytes);
  EXPECT_EQ(inflatedDigest(save(many.bytes)), want);
  EXPECT_LT(many.bytes.size(), oneStream.bytes.size() + oneStream.bytes.size() / 200);
  for (size_t i = 0; i < cases.size(); i++) {
    // Written twice since the clear: by the many-thread and the tight write.
    EXPECT_TRUE(seen[i] == cases[i].content + cases[i].content) << cases[i].name;
  }
}

// Content that fits another size than the one expected: a file that shrank,
// grew, or was cut and then grew again while it was read. Each entry holds
// the content up to where the first read came up short, and `observe` saw
// exactly that.
TEST_F(ZipWriterTest, PartsFollowTheContentNotTheExpectedSize) {
  // Reads in [cutFrom, cutTo) find the end, as if the file was cut there and
  // grew again after those reads.
  class CutReader : public Reader {
   public:
    CutReader(std::shared_ptr<const std::string> s, uint64_t from, uint64_t to)
        : s_(std::move(s)), from_(from), to_(to) {}
    Result<size_t> Read(std::span<char>) override { return Fail(Error("positional only")); }
    Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
      uint64_t end = (offset >= from_ && offset < to_) ? offset : s_->size();
      if (offset < from_) end = std::min<uint64_t>(end, from_);
      if (offset >= end) return size_t{0};
      size_t n = std::min<size_t>(buf.size(), end - offset);
      std::memcpy(buf.data(), s_->data() + offset, n);
      return n;
    }

   private:
    std::shared_ptr<const std::string> s_;
    uint64_t from_, to_;
  };
  struct Case {
    const char* what;
    size_t size;        // the content
    uint64_t declared;  // the size expected
    uint64_t cutFrom = UINT64_MAX, cutTo = UINT64_MAX;
    size_t archived;
  };
  constexpr size_t M = 1 << 20;
  const Case cases[] = {
      {"shrank to one part and a half", 3 * M / 2, 3 * M, UINT64_MAX, UINT64_MAX, 3 * M / 2},
      {"shrank to nothing", 0, 3 * M, UINT64_MAX, UINT64_MAX, 0},
      {"shrank to whole parts", 2 * M, 4 * M, UINT64_MAX, UINT64_MAX, 2 * M},
      {"grew", 4 * M + 5, 2 * M + 1, UINT64_MAX, UINT64_MAX, 4 * M + 5},
      {"cut inside a part, then grew", 4 * M, 4 * M, 3 * M / 2, 2 * M, 3 * M / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto content = std::make_shared<const std::string>(generated(c.size, 9, false));
    std::string seen;
    Entry e = positionalEntry("f", content, c.declared, &seen);
    e.open = [content, c]() -> Result<std::unique_ptr<Reader>> {
      return std::make_unique<CutReader>(content, c.cutFrom, c.cutTo);
    };
    std::vector<Entry> entries = {e, memEntry("z", "after")};
    StringSink sink;
    ASSERT_TRUE(Write(Context::Background(), sink, entries, {.threads = 4}));
    std::string archived = content->substr(0, c.archived);
    EXPECT_EQ(inflatedDigest(save(sink.bytes)),
              sha256Line("f", archived) + sha256Line("z", "after"));
    EXPECT_TRUE(seen == archived);
  }
}

// The time a reader gives (the file as opened) goes into both headers; an
// entry that cannot be opened is left out when asked, and a part of a large
// entry that cannot be read fails the write with its error.
TEST_F(ZipWriterTest, ReaderTimesUnopenedEntriesAndFailingParts) {
  class TimedReader : public StringReader {
   public:
    using StringReader::StringReader;
    std::optional<int64_t> ModTime() const override { return 1700000000; }
  };
  auto big = std::make_shared<const std::string>(generated(3 << 20, 5, true));
  auto unopened = [](const char* name, uint64_t size) {
    return Entry{.name = name,
                 .mtime = 1738367999,
                 .size = size,
                 .open = []() -> Result<std::unique_ptr<Reader>> {
                   return Fail(Error("open: sharing violation"));
                 },
                 .positional = true};
  };
  std::vector<Entry> entries = {memEntry("a", "alpha"), unopened("b", 5), unopened("c", 3 << 20),
                                positionalEntry("d", big, big->size()), memEntry("e", "echo")};
  entries[4].open = []() -> Result<std::unique_ptr<Reader>> {
    return std::make_unique<TimedReader>(std::make_shared<const std::string>("echo"));
  };
  StringSink left;
  ASSERT_TRUE(
      Write(Context::Background(), left, entries, {.threads = 4, .leaveOutUnopened = true}));
  auto py = tt::PythonCheck(save(left.bytes));
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out.substr(0, py.out.find('|')), "3 3145737\na");
  EXPECT_NE(py.out.find("\ne|8|4|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("2023-11-14 22:13:20"), std::string::npos) << py.out;
  auto raw = tt::RawEntries(left.bytes);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[2].localExtra.substr(5, 4), std::string("\x00\xf1\x53\x65", 4));
  EXPECT_EQ(raw[2].centralExtra.substr(5, 4), std::string("\x00\xf1\x53\x65", 4));

  StringSink failed;
  auto r = Write(Context::Background(), failed, entries, {.threads = 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open: sharing violation");

  entries = {memEntry("a", "alpha"), positionalEntry("d", big, big->size()), memEntry("e", "echo")};
  entries[1].open = [big]() -> Result<std::unique_ptr<Reader>> {
    return std::make_unique<StringReader>(big, (3 << 19));
  };
  r = Write(Context::Background(), failed, entries, {.threads = 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read: input/output error");
}

// Each entry's reader is closed once the entry is compressed, so an archive
// of more files than a process may hold open at once can be written.
TEST_F(ZipWriterTest, ReadersCloseAsTheirEntriesAreDone) {
  struct Live {
    std::atomic<int> now{0}, most{0};
  } live;
  class Counted : public StringReader {
   public:
    Counted(std::shared_ptr<const std::string> s, Live& l) : StringReader(std::move(s)), l_(l) {
      int n = ++l_.now;
      for (int m = l_.most; n > m && !l_.most.compare_exchange_weak(m, n);) {
      }
    }
    ~Counted() override { --l_.now; }

   private:
    Live& l_;
  };
  auto small = std::make_shared<const std::string>("x");
  auto big = std::make_shared<const std::string>(generated(3 << 20, 6, false));
  std::vector<Entry> entries;
  for (int i = 0; i < 3000; i++) {
    auto content = i % 1000 == 0 ? big : small;
    Entry e = positionalEntry("f" + std::to_string(1000 + i), content, content->size());
    e.open = [content, &live]() -> Result<std::unique_ptr<Reader>> {
      return std::make_unique<Counted>(content, live);
    };
    entries.push_back(std::move(e));
  }
  StringSink sink;
  ASSERT_TRUE(Write(Context::Background(), sink, entries, {.threads = 4}));
  EXPECT_LE(live.most.load(), 4);
  EXPECT_EQ(live.now.load(), 0);
}

TEST_F(ZipWriterTest, SourceFailureStopsTheArchive) {
  auto content = std::make_shared<const std::string>(generated(1 << 20, 1, true));
  struct Case {
    const char* what;
    size_t badIndex;
    bool failOpen;
  };
  for (const Case& c : std::vector<Case>{
           {"open fails", 0, true}, {"read fails late", 20, false}, {"last entry", 29, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries;
    for (size_t i = 0; i < 30; i++) entries.push_back(memEntry("f" + std::to_string(i), *content));
    entries[c.badIndex].open = [&, c]() -> Result<std::unique_ptr<Reader>> {
      if (c.failOpen) return Fail(Error("open f: permission denied"));
      return std::make_unique<StringReader>(content, 1 << 19);
    };
    StringSink sink;
    auto r = Write(Context::Background(), sink, entries, {.threads = 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              c.failOpen ? "open f: permission denied" : "read: input/output error");
  }
}

TEST_F(ZipWriterTest, ManyEntriesUseZip64End) {
  constexpr int kCount = 70000;
  std::vector<Entry> entries;
  entries.reserve(kCount);
  auto same = std::make_shared<const std::string>("x");
  for (int i = 0; i < kCount; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", i);
    entries.push_back(Entry{.name = name,
                            .mtime = 1738367999,
                            .size = 1,
                            .open = [same]() -> Result<std::unique_ptr<Reader>> {
                              return std::make_unique<StringReader>(same);
                            }});
  }
  StringSink sink;
  ASSERT_TRUE(Write(Context::Background(), sink, entries));
  const std::string& b = sink.bytes;
  size_t end = b.size() - 22;
  EXPECT_EQ(tt::Le16(b, end + 10), 0xFFFFu);
  EXPECT_EQ(b.substr(end - 20, 4), std::string("PK\x06\x07", 4));
  EXPECT_EQ(b.substr(end - 20 - 56, 4), std::string("PK\x06\x06", 4));
  auto py = tt::PythonCheck(save(b), false);
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out, "70000 70000\n");
}

// An endless entry content that counts its reads and, on the read named,
// cancels the write's context.
class CountingReader : public Reader {
 public:
  CountingReader(std::atomic<int>& reads, int cancelOnRead, const Context::Cancellable& c)
      : reads_(reads), cancelOnRead_(cancelOnRead), c_(c) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (++reads_ == cancelOnRead_) c_.cancel();
    std::fill(buf.begin(), buf.end(), 'z');
    return buf.size();
  }

 private:
  std::atomic<int>& reads_;
  int cancelOnRead_;
  const Context::Cancellable& c_;
};

// A context that ends before the write or while an entry is read stops the
// write at the next block: the write fails with the context's error, the
// entry being read is read no further, and no later entry is opened. Without
// the context's end the endless entry would never finish.
TEST_F(ZipWriterTest, AnEndedContextStopsTheWriteWithinABlock) {
  struct Case {
    const char* what;
    bool before;       // ended before Write is called
    int cancelOnRead;  // the read of the endless entry that ends it (0: none)
    int wantReads;
  };
  const Case cases[] = {
      {"before the write", true, 0, 0},
      {"at the first block", false, 1, 1},
      {"after some blocks", false, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context::Cancellable cancel = Context::Background().WithCancel();
    if (c.before) cancel.cancel();
    std::atomic<int> reads{0}, opens{0}, laterOpens{0};
    std::vector<Entry> entries = {memEntry("small", "a"), memEntry("later", "b")};
    entries.insert(entries.begin() + 1, Entry{.name = "endless",
                                              .mtime = 1738367999,
                                              .size = 1,
                                              .open = [&]() -> Result<std::unique_ptr<Reader>> {
                                                ++opens;
                                                return std::make_unique<CountingReader>(
                                                    reads, c.cancelOnRead, cancel);
                                              }});
    entries[2].open = [&]() -> Result<std::unique_ptr<Reader>> {
      ++laterOpens;
      return std::make_unique<StringReader>(std::make_shared<const std::string>("b"));
    };
    StringSink sink;
    auto r = Write(cancel.ctx, sink, entries, {.threads = 1});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().message();
    EXPECT_EQ(reads.load(), c.wantReads);
    EXPECT_EQ(opens.load(), c.before ? 0 : 1);
    EXPECT_EQ(laterOpens.load(), 0);
  }
}

}  // namespace
}  // namespace velmorant::zip

// Test-only helpers of the archive tests (this package's and the backup
// engine's): run an outside reader (python3's zipfile, unzip) on an archive,
// and look at the raw records of an archive.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/zip/zip_writer.h"

extern char** environ;

namespace velmorant::zip::testtools {

// Entry content from memory; reads fail once `failAt` bytes were given
// (ReadAt: a read starting at or past `failAt`).
class StringReader : public zip::Reader {
 public:
  explicit StringReader(std::shared_ptr<const std::string> s, size_t failAt = SIZE_MAX)
      : s_(std::move(s)), failAt_(failAt) {}
  Result<size_t> Read(std::span<char> buf) override {
    auto n = ReadAt(buf, pos_);
    if (n) pos_ += *n;
    return n;
  }
  Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
    if (offset >= failAt_) return Fail(Error("read: input/output error"));
    if (offset >= s_->size()) return size_t{0};
    size_t n = std::min<size_t>(buf.size(), s_->size() - offset);
    std::memcpy(buf.data(), s_->data() + offset, n);
    return n;
  }

 private:
  std::shared_ptr<const std::string> s_;
  size_t pos_ = 0;
  size_t failAt_;
};

struct ToolRun {
  int code = -1;
  std::string out;  // standard output and error together
};

// Runs `argv` (looked up on PATH) and waits for it.
inline ToolRun Run(const std::vector<std::string>& argv) {
  ToolRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.out = std::strerror(rc);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Python's zipfile: opens the archive, tests every entry's CRC (unless
// `testData` is false), and prints
// "<count> <sum of sizes>" followed by one line per entry:
// "<name>|<flags>|<size>|<crc>|<y-m-d h:m:s>". Exit code 0 when it accepts.
inline ToolRun PythonCheck(const std::string& archive, bool listEntries = true,
                           bool testData = true) {
  static const char* kScript = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip() if sys.argv[3] == "1" else None
if bad is not None:
    print("bad entry", bad); sys.exit(3)
infos = z.infolist()
print(len(infos), sum(i.file_size for i in infos))
if sys.argv[2] == "1":
    for i in infos:
        print("%s|%d|%d|%08x|%04d-%02d-%02d %02d:%02d:%02d" % ((i.filename, i.flag_bits, i.file_size, i.CRC) + i.date_time))
)";
  return Run({"python3", "-c", kScript, archive, listEntries ? "1" : "0", testData ? "1" : "0"});
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline uint32_t Le16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t Le32(const std::string& b, size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

// The raw fields of one entry, read through the central directory of a small
// (non-zip64) archive.
struct RawEntry {
  std::string name;
  uint32_t localFlags = 0, centralFlags = 0;
  std::string localExtra, centralExtra;
  uint32_t crc = 0, csize = 0, usize = 0;
  uint32_t descriptorSig = 0;  // the 4 bytes right after the data
  uint32_t descriptorCrc = 0;
};

inline std::vector<RawEntry> RawEntries(const std::string& b) {
  std::vector<RawEntry> out;
  size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  uint32_t count = Le16(b, eocd + 10);
  size_t at = Le32(b, eocd + 16);
  for (uint32_t i = 0; i < count; i++) {
    RawEntry e;
    e.centralFlags = Le16(b, at + 8);
    e.crc = Le32(b, at + 16);
    e.csize = Le32(b, at + 20);
    e.usize = Le32(b, at + 24);
    uint32_t n = Le16(b, at + 28), m = Le16(b, at + 30), k = Le16(b, at + 32);
    uint32_t local = Le32(b, at + 42);
    e.name = b.substr(at + 46, n);
    e.centralExtra = b.substr(at + 46 + n, m);
    at += 46 + n + m + k;
    e.localFlags = Le16(b, local + 6);
    uint32_t ln = Le16(b, local + 26), lm = Le16(b, local + 28);
    e.localExtra = b.substr(local + 30 + ln, lm);
    size_t data = local + 30 + ln + lm;
    e.descriptorSig = Le32(b, data + e.csize);
    e.descriptorCrc = Le32(b, data + e.csize + 4);
    out.push_back(e);
  }
  return out;
}

// Sets the size the central directory gives every entry of the archive at
// host path `host` (a small, non-zip64 one): a lying header, or a bomb when
// the size is far above what the data expands to.
inline void PatchDeclaredSize(const std::string& host, uint32_t size) {
  std::string b = ReadAll(host);
  size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return;
  size_t at = Le32(b, eocd + 16);
  for (uint32_t i = 0, n = Le16(b, eocd + 10); i < n; i++) {
    for (int k = 0; k < 4; k++) b[at + 24 + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    at += 46 + Le16(b, at + 28) + Le16(b, at + 30) + Le16(b, at + 32);
  }
  std::ofstream(host, std::ios::binary | std::ios::trunc) << b;
}

}  // namespace velmorant::zip::testtools

// SHA-256 digests for snapshots: of one file's bytes, and the content hash of
// a whole file list, which decides whether a location changed since its
// newest snapshot.
//
//   Sha256 h; h.Update(bytes); std::string hex = h.HexDigest();
//   std::string content = ContentHash(files);  // 64 lower-case hex digits
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::domain {
struct SnapshotFile;
}

namespace velmorant::backup {

// An incremental SHA-256 (OpenSSL). Not copyable; one thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest as 64 lower-case hex digits; the hasher is spent afterwards.
  std::string HexDigest();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The content hash of a file list: the files sorted by `Rel` in ascending byte
// order, each fed into one SHA-256 as its rel bytes, a zero byte, its hex
// SHA-256 and a zero byte. Sizes and times do not count. Pure; any thread.
std::string ContentHash(std::span<const domain::SnapshotFile> files);

}  // namespace velmorant::backup

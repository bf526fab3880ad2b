// SHA-256: an incremental digest for streams (files read in chunks, downloads
// hashed while they are written) and the digest of bytes at hand.
//
//   util::Sha256 h; h.Update(chunk); std::string hex = h.HexDigest();
//   std::string hex = util::Sha256Hex(bytes);  // 64 lower-case hex digits
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmorant::util {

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

// The lower-case hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace velmorant::util

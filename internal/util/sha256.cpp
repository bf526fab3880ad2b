/*
 * Computes SHA-256 through OpenSSL's EVP interface, either piece by piece with Update and a
 * closing HexDigest or in one call with Sha256Hex.
 */
#include "internal/util/sha256.h"

#include <openssl/evp.h>

#include "internal/util/hex.h"

namespace velmorant::util {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_->md); }

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // This ends the hash, so neither Update nor a second HexDigest may follow on the same object.
  // `n` receives the digest's length, 32 bytes.
  EVP_DigestFinal_ex(ctx_->md, digest, &n);
  return HexEncode(std::span<const unsigned char>(digest, n));
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.HexDigest();
}

}  // namespace velmorant::util

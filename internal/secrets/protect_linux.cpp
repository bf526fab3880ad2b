/*
 * Encrypts and decrypts secrets with OpenSSL under a key held in a file. Protect and Unprotect
 * both get the key from loadKey, then pass it to seal or open, which agree on one blob layout.
 * Only Protect lets loadKey create a missing key file. The key is cached under a mutex after the
 * first good read, while the encryption itself runs outside the lock.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>
#include <optional>

#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/secrets/protect.h"

namespace velmorant::secrets {
namespace {

constexpr char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// One error serves the OpenSSL steps of open, because a failed tag check cannot tell a wrong key
// from changed bytes.
const Error kDecryptFailed = Error("vault entry cannot be decrypted (wrong key or damaged data)");

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> seal(const std::string& key, std::string_view clear) {
  // The full size is set up front so that OpenSSL writes straight into the blob: 5 clear bytes
  // give 1 + 12 + 5 + 16 = 34, and an empty value gives 29.
  std::string blob(1 + kNonceSize + clear.size() + kTagSize, '\0');
  blob[0] = kVersion;
  unsigned char* nonce = bytes(blob) + 1;
  // GCM must not see the same nonce twice under one key, so each call draws a new one.
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail(Error("vault: no random nonce"));
  CipherCtx c;
  int len = 0;
  // The first update has no output buffer, which makes the version byte authenticated but not
  // encrypted. The tag exists only after the final step, so it is fetched last.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(blob), 1) != 1 ||
      EVP_EncryptUpdate(c.ctx, nonce + kNonceSize, &len, bytes(clear),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, nonce + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                          nonce + kNonceSize + clear.size()) != 1)
    return Fail(Error("vault: encryption failed"));
  return blob;
}

Result<std::string> open(const std::string& key, std::string_view blob) {
  // 29 bytes is the blob of an empty value; this check also keeps the subtractions below from
  // wrapping round.
  if (blob.size() < 1 + kNonceSize + kTagSize) return Fail(Error("vault entry is too short"));
  if (blob[0] != kVersion)
    return Fail(Errorf("vault entry has unknown version {}", static_cast<int>(blob[0])));
  const unsigned char* nonce = bytes(blob) + 1;
  // What lies between nonce and tag: a blob of 34 bytes leaves 34 - 1 - 12 - 16 = 5.
  std::string_view sealed = blob.substr(1 + kNonceSize, blob.size() - 1 - kNonceSize - kTagSize);
  std::string tag(blob.substr(blob.size() - kTagSize));
  std::string clear(sealed.size(), '\0');
  CipherCtx c;
  int len = 0;
  // The version byte must be fed in just as seal does, or the tag will not match. The decrypted
  // bytes are unverified until the final step accepts the tag, so they are returned only after it.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(blob), 1) != 1 ||
      EVP_DecryptUpdate(c.ctx, bytes(clear), &len, bytes(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, bytes(clear) + len, &len) != 1)
    return Fail(kDecryptFailed);
  return clear;
}

Result<std::string> readKey(const std::string& path) {
  Result<std::string> key = fs::ReadFile(path, {.maxBytes = 4096, .followLink = false});
  if (!key) return Fail(key.error());
  if (key->size() != kKeySize) return Fail(Errorf("vault key {} is not 32 bytes", path));
  return key;
}

// Writes a new random key under a temporary name and links it to `path`:
// the key file appears complete or not at all, and a key that another
// writer linked first wins (ErrExist) and is the one read.
Status createKey(const std::string& path) {
  if (Status st = fs::MkdirAll(winpath::Dir(path), 0700); !st) return st;
  std::string key(kKeySize, '\0');
  if (RAND_bytes(bytes(key), kKeySize) != 1) return Fail(Error("vault: no random key"));
  Result<fs::TempFile> tmp = fs::TempFile::Create(path, 0600);
  if (!tmp) return Fail(tmp.error());
  Status st = tmp->Write(key);
  // The bytes are synced before the link, so the final name cannot survive a crash without its
  // data.
  if (st) st = tmp->file().Sync();
  // A link fails when the name exists, where a rename would replace another writer's key.
  if (st) st = fs::Link(tmp->Path(), path);
  (void)tmp->Discard();  // the temporary name only; the key file keeps the data
  if (!st && Is(st.error(), fs::ErrExist)) return Ok();
  if (!st) return st;
  // Syncing the folder makes the new name itself last through a crash.
  Result<fs::File> dir = fs::File::Open(winpath::Dir(path), fs::kRead);
  if (!dir) return Fail(dir.error());
  return dir->Sync();
}

}  // namespace

UserProtector::UserProtector(std::string keyPath) : keyPath_(std::move(keyPath)) {}
UserProtector::UserProtector(platform::MachineSource machine) : machine_(std::move(machine)) {}

Result<std::string> UserProtector::Protect(std::string_view clear) const {
  Result<std::string> key = loadKey(/*create=*/true);
  if (!key) return Fail(key.error());
  return seal(*key, clear);
}

Result<std::string> UserProtector::Unprotect(std::string_view blob) const {
  Result<std::string> key = loadKey(/*create=*/false);
  if (!key) return Fail(key.error());
  return open(*key, blob);
}

Result<std::string> UserProtector::loadKey(bool create) const {
  // Held through reading and creation, so threads sharing this protector do both once.
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  Result<std::string> p =
      keyPath_.empty() ? UserKeyPath(*machine_()) : Result<std::string>(keyPath_);
  if (!p) return Fail(Wrap(p.error(), "vault key"));
  Result<std::string> key = readKey(*p);
  // Only an absent file leads to creation; a key of the wrong size falls through to the error.
  if (!key && create && Is(key.error(), fs::ErrNotExist)) {
    if (Status st = createKey(*p); !st) return Fail(Wrap(st.error(), "create vault key"));
    // Read back rather than taken from createKey, since another process may have linked its key
    // first.
    key = readKey(*p);
  }
  if (!key) return Fail(key.error());
  key_ = *key;
  return *key;
}

Result<std::string> UserKeyPath(const platform::Machine& machine) {
  Result<std::string> dir = config::configDir(machine);
  if (!dir) return Fail(dir.error());
  return winpath::Join(*dir, "secrets.key");
}

}  // namespace velmorant::secrets

// Package secrets: the vault of small secret values (store tokens, API keys,
// the streaming host's login) of the current user, kept in "secrets.dat" in
// the user data folder. Every value is protected (protect.h) before it is
// written, so the file is useless without the user's key.
//
//   std::unique_ptr<secrets::Vault> v = secrets::Vault::Open(dataDir, machine);
//   if (Status st = v->Set("steam", "*", key); !st) ...
//   Result<std::string> key = v->Get("steam", "*");
//   if (!key && Is(key.error(), secrets::ErrSecretNotFound)) ...
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/secrets/protect.h"
#include "internal/util/error.h"

namespace velmorant::secrets {

// Get of an entry that was never set (or was deleted).
inline const Error ErrSecretNotFound = Error::Sentinel("secret not found");

// File "secrets.dat": one compact JSON object, no final newline, whose keys
// are "<namespace>\u0000<name>" in ascending byte order and whose values are
// the standard Base64 (with padding) of each protected blob; mode 0600.
class Vault {
 public:
  // Reads "<userDataDir>\secrets.dat" once; never fails. A missing file gives
  // an empty vault. A file that exists but cannot be read, is not a JSON
  // object or holds entries that are not texts is renamed aside
  // ("secrets.dat.bad-<UTC stamp>", logged as a WARN) before anything can
  // write over it; the vault keeps the text entries it could read. When the
  // rename fails, every later write fails until it succeeds. The values are
  // protected under the user's key file of `machine`. Does file I/O.
  static std::unique_ptr<Vault> Open(std::string_view userDataDir, platform::MachineSource machine);
  // The same with another protector (tests, other platforms).
  static std::unique_ptr<Vault> Open(std::string_view userDataDir,
                                     std::shared_ptr<const Protector> protector);

  // The value of the entry; ErrSecretNotFound when missing, "illegal base64
  // data at input byte N" for a stored text that is not Base64, or the
  // protector's error. An empty value gives "". Thread-safe.
  Result<std::string> Get(std::string_view ns, std::string_view name);

  // Protects `value` (before taking the lock; a failure changes nothing),
  // stores it and rewrites the file. The vault keeps the new value even when
  // the write fails. Thread-safe: writers are serialised.
  Status Set(std::string_view ns, std::string_view name, std::string_view value);

  // Removes the entry (a missing one is no error) and rewrites the file.
  Status Delete(std::string_view ns, std::string_view name);

  // The full path of "secrets.dat".
  const std::string& Path() const { return path_; }
  // Where Open put an unusable file; empty when it did not.
  const std::string& SetAsidePath() const { return setAside_; }

 private:
  Vault(std::string path, std::shared_ptr<const Protector> protector)
      : path_(std::move(path)), protector_(std::move(protector)) {}
  void load();
  // Writes the whole table through a temporary file (fsync, rename); the
  // caller holds mu_.
  Status save();

  std::mutex mu_;
  std::string path_;
  std::shared_ptr<const Protector> protector_;
  std::map<std::string, std::string> data_;  // entry key -> stored text
  std::string setAside_;
  bool mustSetAside_ = false;  // an unusable file is still in place
};

// Standard Base64 with "=" padding, and its strict inverse (exported for the
// tests and for callers that keep blobs elsewhere).
std::string EncodeBase64(std::string_view raw);
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velmorant::secrets

// The protection every stored secret goes through before it reaches disk:
// a small interface, with the current user's implementation beside it
// (protect_linux.cpp) and fakes in tests.
//
//   std::shared_ptr<const Protector> p = std::make_shared<UserProtector>();
//   Result<std::string> blob = p->Protect("token");
//   Result<std::string> clear = p->Unprotect(*blob);
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/machine/machine.h"
#include "internal/util/error.h"

namespace velmorant::secrets {

class Protector {
 public:
  virtual ~Protector() = default;
  // The protected blob of `clear` (an empty value gives a non-empty blob).
  // Error texts never contain the value. Thread-safe.
  virtual Result<std::string> Protect(std::string_view clear) const = 0;
  // The clear bytes of a blob made by Protect under the same key; a blob made
  // under another key, cut short or changed fails. Thread-safe.
  virtual Result<std::string> Unprotect(std::string_view blob) const = 0;
};

// The key file of the current user, "<settings folder>\secrets.key". It lives
// in the settings folder, apart from "secrets.dat" in the data folder, so a
// copy of the data folder (a backup, a folder carried to another machine)
// holds no key for its secrets. Fails as config::configDir does.
Result<std::string> UserKeyPath(const platform::Machine& machine);

// AES-256-GCM under a random 32-byte key kept in the file `keyPath`, or in
// the user's key file of `machine`. The first Protect creates the file (mode 0600,
// its folder 0700 when missing) under a temporary name and links it into
// place, so it appears whole and an existing key file is never replaced; a
// key file that is not 32 bytes is an error, never rewritten. Unprotect never
// creates it. The key is read once and kept. Blob: version byte 1, 12-byte
// random nonce, ciphertext, 16-byte tag; the version byte is authenticated.
// Does file I/O on first use; any thread.
class UserProtector final : public Protector {
 public:
  explicit UserProtector(std::string keyPath);
  explicit UserProtector(platform::MachineSource machine);
  Result<std::string> Protect(std::string_view clear) const override;
  Result<std::string> Unprotect(std::string_view blob) const override;

 private:
  // The key, read (or, with `create`, first made) once and then kept.
  Result<std::string> loadKey(bool create) const;

  std::string keyPath_;
  platform::MachineSource machine_;  // for the user's key file, when no path is given
  mutable std::mutex mu_;
  mutable std::optional<std::string> key_;
};

}  // namespace velmorant::secrets

/*
 * Keeps a table of encrypted secrets in memory and mirrors it to one JSON file. Set encrypts,
 * encodes and stores a value, and Get undoes those steps, so the table holds only Base64 text.
 * Each Set that gets past encryption, and each Delete, rewrites the whole file through save. A
 * file that load could not fully use must be renamed away before save may write, which
 * mustSetAside_ tracks across calls.
 */
#include "internal/secrets/secrets.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"

namespace velmorant::secrets {
namespace {

constexpr std::string_view kFileName = "secrets.dat";

// The NUL keeps pairs apart that would otherwise join to the same text, such as "ab" with "c" and
// "a" with "bc".
std::string entryKey(std::string_view ns, std::string_view name) {
  std::string k(ns);
  k.push_back('\0');
  k.append(name);
  return k;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The entries of a vault file: the text entries of a JSON object. `complete`
// turns false when the bytes are not a JSON object or an entry is not a text.
struct Decoded {
  std::map<std::string, std::string> entries;
  bool complete = true;
};

Decoded decodeFile(std::string_view bytes) {
  Decoded out;
  Result<nlohmann::json> parsed = util::ParseJson(bytes);
  if (!parsed || !parsed->is_object()) {
    out.complete = false;
    return out;
  }
  // One bad entry does not cost the others: the texts are still collected, and only the flag
  // records the loss.
  for (auto& [key, value] : parsed->items()) {
    if (value.is_string())
      out.entries.emplace(key, value.get<std::string>());
    else
      out.complete = false;
  }
  return out;
}

}  // namespace

std::string EncodeBase64(std::string_view raw) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // EVP_DecodeBlock skips blanks and does not check padding, so the text is
  // checked here first: whole quads of the alphabet, "=" only as the padding
  // at the end.
  size_t pad = 0;
  // At most two "=" count as padding, so "Z===" still has one in the part checked below and fails
  // at byte 1.
  if (text.size() % 4 == 0 && text.ends_with('=')) pad = text.ends_with("==") ? 2 : 1;
  for (size_t i = 0; i + pad < text.size(); ++i)
    if (!isBase64Char(text[i])) return Fail(Errorf("illegal base64 data at input byte {}", i));
  if (text.size() % 4 != 0)
    return Fail(Errorf("illegal base64 data at input byte {}", text.size()));
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail(Error("illegal base64 data at input byte 0"));
  // EVP_DecodeBlock counts padding as zero bytes: "Zg==" gives n = 3, and taking off 2 leaves the
  // one real byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::unique_ptr<Vault> Vault::Open(std::string_view userDataDir, platform::MachineSource machine) {
  return Open(userDataDir, std::make_shared<UserProtector>(std::move(machine)));
}

std::unique_ptr<Vault> Vault::Open(std::string_view userDataDir,
                                   std::shared_ptr<const Protector> protector) {
  std::unique_ptr<Vault> v(new Vault(winpath::Join(userDataDir, kFileName), std::move(protector)));
  // Runs before the vault is handed out, so load needs no lock.
  v->load();
  return v;
}

void Vault::load() {
  Result<std::string> bytes = fs::ReadFile(path_, {.maxBytes = 16 << 20, .followLink = false});
  std::string reason;
  if (!bytes) {
    if (Is(bytes.error(), fs::ErrNotExist)) return;
    reason = bytes.error().message();
  } else {
    Decoded d = decodeFile(*bytes);
    // Taken over before the completeness check, so the readable entries outlive the set-aside and
    // go into the next file written.
    data_ = std::move(d.entries);
    if (d.complete) return;
    reason = "vault file is not a JSON object of texts";
  }
  // Set before the rename is tried and cleared only on success, so a failure here leaves save to
  // try again.
  mustSetAside_ = true;
  Result<std::string> aside = fs::SetAside(path_);
  if (!aside) {
    logging::Warn("vault file unusable and not set aside",
                  {{"path", path_}, {"reason", reason}, {"err", aside.error()}});
    return;
  }
  mustSetAside_ = false;
  setAside_ = *aside;
  logging::Warn("vault file set aside", {{"path", path_}, {"to", setAside_}, {"reason", reason}});
}

Result<std::string> Vault::Get(std::string_view ns, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = data_.find(entryKey(ns, name));
  if (it == data_.end()) return Fail(ErrSecretNotFound);
  Result<std::string> blob = DecodeBase64(it->second);
  if (!blob) return Fail(blob.error());
  return protector_->Unprotect(*blob);
}

Status Vault::Set(std::string_view ns, std::string_view name, std::string_view value) {
  Result<std::string> blob = protector_->Protect(value);
  if (!blob) return Fail(blob.error());
  std::lock_guard lock(mu_);
  // The table changes before the file does; when save fails, Get already returns the new value and
  // the next good save writes it.
  data_[entryKey(ns, name)] = EncodeBase64(*blob);
  return save();
}

Status Vault::Delete(std::string_view ns, std::string_view name) {
  std::lock_guard lock(mu_);
  data_.erase(entryKey(ns, name));
  return save();
}

Status Vault::save() {
  // Returning here leaves the flag set and the old file untouched, so each later write repeats the
  // attempt.
  if (mustSetAside_) {
    Result<std::string> aside = fs::SetAside(path_);
    if (!aside) return Fail(Wrapf(aside.error(), "vault file {} could not be set aside", path_));
    mustSetAside_ = false;
    setAside_ = *aside;
  }
  // std::map keeps the keys in ascending byte order; the writer escapes the
  // NUL of each key as \u0000.
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, text] : data_) doc[key] = text;
  Result<fs::TempFile> tmp = fs::TempFile::Create(path_, 0600);
  if (!tmp) return Fail(tmp.error());
  if (Status st = tmp->Write(jsonout::Dump(doc)); !st) return st;
  // The old file stays in place until this point, so a failure earlier in the write leaves it
  // whole.
  return tmp->Commit(path_);
}

}  // namespace velmorant::secrets

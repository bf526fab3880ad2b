#include "internal/util/ids.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "internal/util/hex.h"
#include "internal/util/strings.h"

namespace velmorant::util {
namespace {

constexpr size_t kIdDigits = 16;

std::string prefixedId(std::string_view prefix, std::string_view key) {
  std::string id(prefix);
  id += SHA1Hex(strutil::ToLower(key)).substr(0, kIdDigits);
  return id;
}

std::string joinKeys(std::string_view first, std::string_view second) {
  std::string key(first);
  key += '|';
  key += second;
  return key;
}

bool isSlugChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string SHA1Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // EVP_Digest only fails when the library cannot allocate; the result is
  // then all zeros, which no caller can tell from a real digest, so make it loud.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1)
    std::abort();
  return HexEncode(std::span<const unsigned char>(digest.data(), len));
}

std::string InstallationID(std::string_view key) { return prefixedId("inst_", key); }

std::string GameID(std::string_view first, std::string_view second) {
  return prefixedId("game_", joinKeys(first, second));
}

std::string SaveLocationID(std::string_view first, std::string_view second) {
  return prefixedId("sav_", joinKeys(first, second));
}

std::string Slug(std::string_view title) {
  // Lower-casing first matters: it is what turns "İ" and the Kelvin sign into
  // ASCII letters. Every other byte, including each byte of a multi-byte
  // character, is a separator.
  std::string lower = strutil::ToLower(strutil::TrimSpace(title));
  std::string out;
  out.reserve(lower.size());
  bool pendingDash = false;
  for (char c : lower) {
    if (!isSlugChar(c)) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    out += c;
  }
  if (out.empty()) return "unknown";
  return out;
}

std::string TitleSlug(std::string_view title) {
  std::string slug = Slug(title);
  if (slug != "unknown") return slug;
  // GameID is "game_" + 16 hex digits of the lower-cased key.
  return "unknown-" + GameID("unknown", title).substr(5);
}

}  // namespace velmorant::util

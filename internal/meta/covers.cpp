// Cache naming, extension guessing and the check that a download is a picture.
#include "internal/meta/covers.h"

#include <stb/stb_image.h>

#include <array>
#include <cstdint>
#include <string>

#include "internal/platform/winpath/winpath.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::meta {
namespace {

// The view is built with an explicit length of 4 so that the NUL counts as one of the characters
// searched for. ".." is refused anywhere, so "x..y" fails too, but a lone "." passes and CachePath
// has to test for it.
bool unsafeName(std::string_view s) {
  return s.empty() || s.find("..") != std::string_view::npos ||
         s.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
}

// The bytes go through unsigned char first, or a byte of 0x80 and above would sign-extend and
// spoil the higher bits. There is no bounds check: the caller makes sure that at + 4 bytes exist.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The sides are taken as long long and limited before they are multiplied, so the product cannot
// overflow. Both limits matter: 8192 x 4096 is exactly kMaxPixels and passes, while 8192 x 8192
// has sides within bounds but twice the pixels allowed.
Status saneSize(long long w, long long h) {
  if (w <= 0 || h <= 0) return Fail(Error("picture has no size"));
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    return Fail(Errorf("picture too large: {}x{}", w, h));
  return Ok();
}

// The canvas size in a WebP header (lossy "VP8 ", lossless "VP8L" or the
// extended "VP8X" form).
Status checkWebP(std::string_view b) {
  // 30 bytes reach up to byte 29, the last one read by the branches below.
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP")
    return Fail(Error("not a WebP picture"));
  if (le32(b, 4) + 8 > b.size()) return Fail(Error("WebP picture is cut short"));
  const std::string_view chunk = b.substr(12, 4);
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[i]));
  };
  // Width and height are 24-bit little-endian numbers stored minus one: a width of 600 is kept as
  // 599, bytes 57 02 00.
  if (chunk == "VP8X")
    return saneSize(1 + (byte(24) | byte(25) << 8 | byte(26) << 16),
                    1 + (byte(27) | byte(28) << 8 | byte(29) << 16));
  if (chunk == "VP8L") {
    // Two 14-bit numbers packed back to back, each stored minus one, with the width in the low
    // bits. They can reach 16384, so saneSize still has work to do.
    const uint32_t bits = le32(b, 21);
    return saneSize(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF));
  }
  // The chunk name ends in a space. Each size is the low 14 bits of a 16-bit field whose top two
  // bits hold a scaling hint, and it is stored as is, so a zero is possible and saneSize refuses
  // it.
  if (chunk == "VP8 ")
    return saneSize((byte(26) | byte(27) << 8) & 0x3FFF, (byte(28) | byte(29) << 8) & 0x3FFF);
  return Fail(Error("not a WebP picture"));
}

uint32_t be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Icons in a file at most: real ones hold a handful of sizes.
constexpr size_t kMaxIconImages = 64;

// An ICO file by its header: the directory and every image in it lie inside
// the file, and each image (a PNG, or a bitmap whose height counts the
// mask too) has a sane size.
Status checkICO(std::string_view b) {
  const auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  // The length is tested first because u16 does not check bounds. Type 1 is an icon; a cursor has
  // the same layout with type 2 and is refused.
  if (b.size() < 6 || u16(0) != 0 || u16(2) != 1) return Fail(Error("not an ICO icon"));
  const size_t count = u16(4);
  if (count == 0 || count > kMaxIconImages) return Fail(Errorf("ICO icon holds {} images", count));
  // A 6-byte header and 16 bytes per entry: one image ends the directory at 22, two at 38.
  const size_t directoryEnd = 6 + 16 * count;
  if (b.size() < directoryEnd) return Fail(Error("ICO icon is cut short"));
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    // Held in 64 bits so that offset + size cannot wrap around for two large 32-bit values. The
    // minimum of 40 bytes also covers the fixed positions read from the image below, the furthest
    // being bytes 20 to 23.
    const uint64_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
    if (size < 40 || offset < directoryEnd || offset + size > b.size())
      return Fail(Error("ICO icon is cut short"));
    const std::string_view image = b.substr(offset, size);
    Status sane = Ok();
    if (image.starts_with("\x89PNG\r\n\x1a\n")) {
      // A PNG's width follows its 8-byte signature and the length and type of the first chunk,
      // which puts it at 16, with the height at 20.
      sane = saneSize(be32(image, 16), be32(image, 20));
    } else {
      // Read as signed, so a negative height stays negative and is refused. A 48 x 48 bitmap
      // records 96 for its height, and halving gives the 48 that is checked.
      const auto w = static_cast<int32_t>(le32(image, 4)), h = static_cast<int32_t>(le32(image, 8));
      sane = le32(image, 0) < 40 ? Fail(Error("not an ICO icon")) : saneSize(w, h / 2);
    }
    // One bad image refuses the whole file.
    if (!sane) return sane;
  }
  return Ok();
}

}  // namespace

// The address enters the name only through the hash, so it needs no check of its characters. The
// extension is left out of the hash: the same picture stored as ".png" or ".jpg" keeps its 12
// digits.
Result<std::string> CacheFileName(std::string_view gameID, std::string_view kind,
                                  std::string_view address, std::string_view ext) {
  if (unsafeName(gameID)) return Fail(Error("game id cannot name a cache file"));
  std::string key;
  key.append(gameID).append("|").append(kind).append("|").append(address);
  std::string name;
  name.append(gameID).append("_").append(kind).append("_");
  name.append(util::SHA1Hex(key).substr(0, 12)).append(ext);
  return name;
}

Result<std::string> CachePath(std::string_view coversDir, std::string_view name) {
  if (name == "." || unsafeName(name)) return Fail(Error("not a cache file name"));
  return winpath::Join(coversDir, name);
}

std::string guessExt(std::string_view contentType, std::string_view address) {
  const std::string ct = strutil::ToLowerASCII(contentType);
  // Icons come as "image/x-icon" or "image/vnd.microsoft.icon".
  static constexpr std::array<std::pair<const char*, const char*>, 8> kTypes{{{"png", ".png"},
                                                                              {"webp", ".webp"},
                                                                              {"jpeg", ".jpg"},
                                                                              {"jpg", ".jpg"},
                                                                              {"gif", ".gif"},
                                                                              {"webm", ".webm"},
                                                                              {"mp4", ".mp4"},
                                                                              {"icon", ".ico"}}};
  // Matches a part of the type, so parameters after it do no harm. A general type such as
  // "application/octet-stream" matches nothing and falls through to the address.
  for (const auto& [part, ext] : kTypes)
    if (ct.find(part) != std::string::npos) return ext;
  std::string a = strutil::ToLowerASCII(address);
  if (size_t q = a.find('?'); q != std::string::npos) a.resize(q);
  for (const char* ext : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".webm", ".mp4", ".ico"})
    if (a.ends_with(ext)) return std::string(ext) == ".jpeg" ? ".jpg" : ext;
  return "";
}

// The extension picks the check, and whatever has no branch of its own, "" included, goes to stb.
// stb recognises the format from the bytes, so a PNG stored as ".jpg" passes.
Status CheckImage(std::string_view ext, std::string_view bytes) {
  if (ext == ".webp") return checkWebP(bytes);
  if (ext == ".ico") return checkICO(bytes);
  if (ext == ".webm") {
    if (bytes.size() < 4 || bytes.substr(0, 4) != "\x1A\x45\xDF\xA3")
      return Fail(Error("not a WebM video"));
    return Ok();
  }
  if (ext == ".mp4") {
    // The first four bytes of an MP4 are the length of its first box, so the signature starts at
    // 4.
    if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return Fail(Error("not an MP4 video"));
    return Ok();
  }
  // stb takes the length as an int, and a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Fail(Error("picture too large"));
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // The header's size is checked before anything is decoded.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return Fail(Error("not a picture"));
  if (Status st = saneSize(w, h); !st) return st;
  // Decoding finds a picture whose header is fine but whose data is broken or cut off. The pixels
  // themselves are not needed; a channel count of 0 keeps the file's own.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 0);
  if (!pixels) return Fail(Errorf("picture does not decode: {}", stbi_failure_reason()));
  stbi_image_free(pixels);
  return Ok();
}

}  // namespace velmorant::meta

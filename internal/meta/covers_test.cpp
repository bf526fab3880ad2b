// Cache names, the extension table and the picture check.
#include "internal/meta/covers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/meta/png_fixture.h"

namespace velmorant::meta {
namespace {

// `p` with the width and height of its header replaced (big-endian at 16, 20).
std::string claimSize(std::string p, uint32_t w, uint32_t h) {
  // The highest byte goes first: i = 0 shifts by 24. The argument is a copy, so the caller's
  // picture stays usable for other cases, and the bytes after the header still belong to the old
  // size.
  for (int i = 0; i < 4; ++i) {
    p[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    p[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return p;
}

// A WebP header of the extended form with the given canvas.
std::string webp(uint32_t w, uint32_t h) {
  // The four underscores hold the place of the RIFF size, which is filled in last, once the length
  // is known.
  std::string b = "RIFF____WEBPVP8X";
  b += std::string("\x0a\x00\x00\x00", 4);  // chunk size
  b += std::string("\x00\x00\x00\x00", 4);  // flags, reserved
  // Each side is stored minus one in three bytes, lowest first, landing at 24 and 27 where
  // checkWebP reads them.
  for (uint32_t v : {w - 1, h - 1})
    for (int i = 0; i < 3; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  b += std::string(8, '\0');
  // The RIFF size leaves out the 8 bytes of the tag and the size itself: 38 bytes in all give 30.
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(riff >> (8 * i));
  return b;
}

// Appends the low `bytes` bytes of v, lowest first, so putLE(b, 40, 4) adds 28 00 00 00. More than
// 4 would shift past the width of v.
void putLE(std::string& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header of a bitmap image inside an icon: w x h pixels (the height
// counts the mask too, so it is twice the picture's).
std::string dib(int32_t w, int32_t h) {
  std::string b;
  // The header states its own length. The fields up to bits per pixel take 16 bytes, and the 24
  // zeros after them complete the 40.
  putLE(b, 40, 4);
  putLE(b, static_cast<uint32_t>(w), 4);
  putLE(b, static_cast<uint32_t>(h * 2), 4);
  putLE(b, 1, 2);   // planes
  putLE(b, 32, 2);  // bits per pixel
  b += std::string(24, '\0');
  // The 64 bytes stand in for pixels. They need not fit the size claimed, since checkICO reads
  // only the header of a bitmap.
  return b + std::string(64, '\x7f');
}

// An ICO file of `images` (type 1: icon); `offsetShift` moves every image's
// recorded place.
std::string ico(const std::vector<std::string>& images, uint16_t type = 1,
                uint32_t offsetShift = 0) {
  std::string b;
  putLE(b, 0, 2);
  putLE(b, type, 2);
  putLE(b, static_cast<uint32_t>(images.size()), 2);
  // The first image starts right behind the directory, at 22 for one image and 38 for two.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const std::string& img : images) {
    // The directory says 16 x 16 even for larger images; the check takes the size from the image
    // itself.
    b += std::string("\x10\x10\0\0", 4);  // 16 x 16, no palette
    putLE(b, 1, 2);
    putLE(b, 32, 2);
    putLE(b, static_cast<uint32_t>(img.size()), 4);
    // The shift changes only what is recorded. The running offset stays true, so a shift of 8
    // makes the last image end 8 bytes past the file.
    putLE(b, offset + offsetShift, 4);
    offset += static_cast<uint32_t>(img.size());
  }
  // Same order as the directory entries, or the recorded offsets would point at the wrong images.
  for (const std::string& img : images) b += img;
  return b;
}

TEST(CoversCache, NameOfAPicture) {
  // SHA-1 of "game_x|cover|https://h/a.jpg", computed outside this program.
  EXPECT_EQ(*CacheFileName("game_x", "cover", "https://h/a.jpg", ".jpg"),
            "game_x_cover_73cdb576ab38.jpg");
  // Two kinds of picture from one address must not overwrite each other in the cache.
  EXPECT_NE(*CacheFileName("game_x", "hero", "https://h/a.jpg", ".jpg"),
            *CacheFileName("game_x", "cover", "https://h/a.jpg", ".jpg"));
  EXPECT_EQ(*CachePath(R"(C:\data\cache\covers)", "game_x_cover_73cdb576ab38.jpg"),
            R"(C:\data\cache\covers\game_x_cover_73cdb576ab38.jpg)");
}

TEST(CoversCache, HostileIdsAndNamesAreRefused) {
  // The NUL case gives its length, as the string would otherwise end after "a". Each entry is
  // refused both as a game id and as a file name.
  for (const std::string& id :
       {std::string(""), std::string("../x"), std::string(R"(..\x)"), std::string("a/b"),
        std::string(R"(a\b)"), std::string("C:x"), std::string("x..y"), std::string("a\0b", 3)}) {
    auto n = CacheFileName(id, "cover", "https://h/a.jpg", ".jpg");
    ASSERT_FALSE(n) << id;
    EXPECT_EQ(n.error().message(), "game id cannot name a cache file");
    EXPECT_FALSE(CachePath(R"(C:\c)", id)) << id;
  }
  // Kept out of the loop because "." is refused only as a file name; as a game id it passes.
  EXPECT_FALSE(CachePath(R"(C:\c)", "."));
}

TEST(CoversCache, ExtensionTable) {
  struct Case {
    const char* type;
    const char* address;
    const char* ext;
  } cases[] = {
      {"image/png", "https://h/a.jpg", ".png"},
      {"IMAGE/WEBP", "https://h/a", ".webp"},
      {"image/jpeg", "https://h/a.png", ".jpg"},
      {"image/jpg", "", ".jpg"},
      {"image/gif", "", ".gif"},
      {"video/webm", "", ".webm"},
      {"video/mp4", "", ".mp4"},
      {"application/octet-stream", "https://h/A.JPEG?x=1.png", ".jpg"},
      {"", "https://h/a.webm", ".webm"},
      {"", "https://h/a.bin", ""},
      {"", "https://h/a?f=.png", ""},
      {"image/x-icon", "https://h/a", ".ico"},
      {"image/vnd.microsoft.icon", "", ".ico"},
      {"", "https://h/A.ICO?size=32", ".ico"},
  };
  for (const Case& c : cases) EXPECT_EQ(guessExt(c.type, c.address), c.ext) << c.type << c.address;
}

// The sizes are picked around the limits: 20000 breaks the side limit, while 8000 x 8000 keeps to
// it but makes 64,000,000 pixels against 33,554,432 allowed. 65 icons are one too many. The icon
// cut to 30 bytes still has its whole 22-byte directory, so it is the image's range that fails. A
// PNG passes as ".jpg" but not as ".ico", which is checked by its own header.
TEST(CoversCache, OnlyWholePicturesOfSaneSize) {
  const std::string good = GreyPng(6, 9);
  struct Case {
    const char* what;
    std::string ext;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"png", ".png", good, true},
      {"png stored as jpg", ".jpg", good, true},
      {"cut short", ".png", good.substr(0, good.size() / 2), false},
      {"claims 20000 x 20000", ".png", claimSize(good, 20000, 20000), false},
      {"claims 8000 x 8000", ".png", claimSize(good, 8000, 8000), false},
      {"html", ".jpg", "<html>not found</html>", false},
      {"empty", ".png", "", false},
      {"webp", ".webp", webp(600, 900), true},
      {"webp bomb", ".webp", webp(16000, 16000), false},
      {"webp cut", ".webp", webp(600, 900).substr(0, 20), false},
      {"webm", ".webm", std::string("\x1A\x45\xDF\xA3rest", 8), true},
      {"not webm", ".webm", "garbage", false},
      {"mp4", ".mp4",
       std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       true},
      {"not mp4", ".mp4", "garbage-garbage", false},
      {"ico of a png", ".ico", ico({GreyPng(16, 16)}), true},
      {"ico of a png and a bitmap", ".ico", ico({GreyPng(32, 32), dib(48, 48)}), true},
      {"ico png bomb", ".ico", ico({claimSize(GreyPng(16, 16), 20000, 20000)}), false},
      {"ico bitmap bomb", ".ico", ico({dib(16000, 16000)}), false},
      {"ico image past the end", ".ico", ico({GreyPng(16, 16)}, 1, 8), false},
      {"ico cut short", ".ico", ico({GreyPng(16, 16)}).substr(0, 30), false},
      {"cursor", ".ico", ico({GreyPng(16, 16)}, 2), false},
      {"ico without images", ".ico", ico({}), false},
      {"ico of 65 images", ".ico", ico(std::vector<std::string>(65, GreyPng(1, 1))), false},
      {"png stored as ico", ".ico", good, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckImage(c.ext, c.bytes).has_value(), c.ok) << c.what;
}

// An icon as a real tool writes it: the program's own.
TEST(CoversCache, RealIconIsKept) {
  // Without the variable the path is taken from the current folder.
  const char* src = std::getenv("VELMORANT_SOURCE_DIR");
  // Binary mode matters on Windows, where text mode would alter line-end bytes inside the icon.
  std::ifstream in(std::string(src ? src : ".") + "/app/resources/velmorant.ico", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Tells an icon that could not be opened, which reads as empty, from one that the check refuses.
  ASSERT_FALSE(bytes.empty());
  Status st = CheckImage(".ico", bytes);
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // success.
  EXPECT_TRUE(st) << st.error().message();
}

}  // namespace
}  // namespace velmorant::meta

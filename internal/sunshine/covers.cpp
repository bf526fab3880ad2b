#include "internal/sunshine/covers.h"

#include <stb/stb_image.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/sunshine/apps.h"

namespace velmorant::sunshine {
namespace {

constexpr int kChannels = 4;
// zlib's own default: the size of ImageMagick's PNGs at its default quality
// (its level 7 makes no smaller files of covers), in less time.
constexpr int kLevel = 6;

void put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void chunk(std::string& out, const char type[4], const unsigned char* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  const size_t at = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), 4 + size);
  put32(out, static_cast<uint32_t>(crc));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The row `cur` (with `prev` above it, zeros for the first) filtered by each
// of the five filters into `cands[f]` (the filter byte first); returns the
// one whose bytes, read as signed, sum smallest in magnitude.
int filterRow(const unsigned char* cur, const unsigned char* prev, size_t len,
              std::array<std::vector<unsigned char>, 5>& cands) {
  std::array<uint64_t, 5> cost{};
  for (int f = 0; f < 5; ++f) cands[f][0] = static_cast<unsigned char>(f);
  for (size_t i = 0; i < len; ++i) {
    const int x = cur[i];
    const int a = i >= kChannels ? cur[i - kChannels] : 0;
    const int b = prev[i];
    const int c = i >= kChannels ? prev[i - kChannels] : 0;
    const unsigned char out[5] = {static_cast<unsigned char>(x), static_cast<unsigned char>(x - a),
                                  static_cast<unsigned char>(x - b),
                                  static_cast<unsigned char>(x - ((a + b) >> 1)),
                                  static_cast<unsigned char>(x - paeth(a, b, c))};
    for (int f = 0; f < 5; ++f) {
      cands[f][i + 1] = out[f];
      cost[f] += static_cast<uint64_t>(std::abs(static_cast<signed char>(out[f])));
    }
  }
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (cost[f] < cost[best]) best = f;
  return best;
}

}  // namespace

std::string encodePNG(const unsigned char* rgba, int w, int h) {
  // PNG sizes are 31-bit; a row must fit the buffers below.
  if (w <= 0 || h <= 0 || w > (std::numeric_limits<int>::max() - 1) / kChannels) return "";
  const size_t len = static_cast<size_t>(w) * kChannels;
  z_stream z{};
  if (::deflateInit2(&z, kLevel, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return "";
  std::vector<unsigned char> packed(::deflateBound(&z, (len + 1) * static_cast<uLong>(h)));
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  std::array<std::vector<unsigned char>, 5> cands;
  for (auto& c : cands) c.resize(len + 1);
  const std::vector<unsigned char> zeros(len, 0);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    const unsigned char* cur = rgba + static_cast<size_t>(y) * len;
    const unsigned char* prev = y == 0 ? zeros.data() : cur - len;
    std::vector<unsigned char>& row = cands[filterRow(cur, prev, len, cands)];
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    ok = ::deflate(&z, y + 1 == h ? Z_FINISH : Z_NO_FLUSH) == (y + 1 == h ? Z_STREAM_END : Z_OK);
  }
  const size_t packedSize = z.total_out;
  ::deflateEnd(&z);
  if (!ok) return "";

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string{8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", reinterpret_cast<const unsigned char*>(ihdr.data()), ihdr.size());
  chunk(out, "IDAT", packed.data(), packedSize);
  chunk(out, "IEND", nullptr, 0);
  return out;
}

namespace {

// Covers are PNG or JPEG; the decoder knows more formats, which are refused
// here by their opening bytes.
bool pngOrJpeg(std::string_view bytes) {
  return bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.starts_with("\xFF\xD8\xFF");
}

}  // namespace

std::string ensureCoverPNG(const std::string& coverPath, const std::string& artDir) {
  if (coverPath.empty()) return "";
  std::string base = hostfs::Base(coverPath);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base = base.substr(0, dot);
  const std::string name = "vt_" + base + ".png";
  const std::string out = artDir + "/" + name;
  if (hostfs::IsRegularFile(out)) return name;
  Result<std::string> bytes = hostfs::ReadFile(coverPath, 64 << 20);
  if (!bytes || !pngOrJpeg(*bytes)) return "";
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                                            static_cast<int>(bytes->size()), &w, &h, &n, 4);
  if (!px) return "";
  const std::string png = encodePNG(px, w, h);
  stbi_image_free(px);
  // Written under a temporary name, so a half-written PNG is never reused.
  if (png.empty() || !hostfs::WriteFileAtomic(out, png)) return "";
  return name;
}

}  // namespace velmorant::sunshine

/*
 * Runs the application-list code against a fake host folder and compares the whole result byte by
 * byte, so a change in key order, indentation or escaping shows up as a failure. The list tests
 * write a cover and an "apps.json", call buildApps, then read the converted PNG back with
 * stb_image. The remaining tests take the pieces separately: which characters a command may hold,
 * whether encodePNG keeps each pixel value, and which covers ensureCoverPNG accepts or turns down.
 */
#include "internal/sunshine/apps.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <filesystem>

#include "internal/sunshine/covers.h"
#include "internal/sunshine/sunshine_fixture.h"

namespace velmorant::sunshine {
namespace {

namespace stdfs = std::filesystem;

// The picture is plain grey, w * h * 3 bytes of value 200. The parent folders are made first
// because stb opens the path as given and creates no folders. The ASSERT returns only from this
// helper; the calling test goes on, marked as failed.
void writeJPEG(const std::string& path, int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w * h * 3), 200);
  stdfs::create_directories(stdfs::path(path).parent_path());
  ASSERT_TRUE(stbi_write_jpg(path.c_str(), w, h, 3, px.data(), 90));
}

TEST(BuildAppsTest, GoldenList) {
  HostTree t;
  // This file makes the tree count as having a host. Without it the list's "env" comes out as {},
  // as NoHostOrNoDesktopEntry checks.
  t.Write("bin1/sunshine", "", 0755);
  // "N" has 20 digits, more than a signed 64-bit integer or a double can hold exactly, and "PATH"
  // stands before "N", which sorting would swap. Both must come out as written, so "env" has to
  // travel as raw text. Of the three applications only "desktop" survives, matched in spite of its
  // small letter.
  t.Conf("apps.json", R"({"env": {"PATH": "$(PATH):/opt/x", "N": 12345678901234567890},
    "apps": [{"name": "Hand made", "cmd": "x"},
             {"name": "desktop", "image-path": "desktop.png", "x-own": {"b": 1, "a": [true]}},
             {"name": "Old sync", "cmd": "y"}]})");
  const std::string cover = t.dir.Sub("covers/abc.jpg");
  writeJPEG(cover, 6, 9);
  const std::string self = "/opt/velmorant/velmorant";
  // One game per road: Alpha is a Windows program run through Wine, Beta has an address that wins
  // over its executable, and Gamma has no NotifyExe and so gets no "prep-cmd". Delta is refused
  // for the "$" in its path, and the last one has no name; neither reaches the list.
  const std::vector<SyncGame> games = {
      {"Alpha <&>", "/g/alpha/Alpha.exe", "/g/alpha", "/p fx", "", false, "gog", cover, "game_1",
       self, "C:\\g\\alpha\\Alpha.exe"},
      {"Beta", "/g/beta/beta.exe", "/g/beta", "/p", "steam://rungameid/7", false, "steam", "",
       "game_2", self},
      {"Gamma", "", "", "/p", "heroic://launch/g", false, "epic", "", "game_3", ""},
      {"Delta", "/g/$HOME/d.exe", "/g", "/p", "", false, "ea", "", "game_4", self},
      {"", "/g/e.exe", "/g", "/p", "", false, "ea", "", "game_5", self},
  };
  std::vector<std::string> lines;
  Result<StagedApps> staged =
      buildApps(t.layout, games, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(staged) << staged.error().message();
  // The count is of the games passed in, so it says 5 although three are published.
  EXPECT_EQ(lines, std::vector<std::string>{"Готовлю список игр (5) и обложки…"});
  // The entry names the cover where the host will read it, while the PNG itself is looked for in
  // the art cache below.
  const std::string image = t.layout.configDir + "/covers/vt_abc.png";
  const std::string want = R"({
    "env": {
        "PATH": "$(PATH):/opt/x",
        "N": 12345678901234567890
    },
    "apps": [
        {
            "image-path": "desktop.png",
            "name": "desktop",
            "x-own": {
                "a": [
                    true
                ],
                "b": 1
            }
        },
        {
            "auto-detach": "true",
            "cmd": "env \"WINEPREFIX=/p fx\" wine \"C:\\g\\alpha\\Alpha.exe\"",
            "elevated": "false",
            "exclude-global-prep-cmd": "false",
            "exit-timeout": "5",
            "image-path": ")" +
                           image + R"(",
            "name": "Alpha <&>",
            "output": "",
            "prep-cmd": [
                {
                    "do": "\"/opt/velmorant/velmorant\" --stream-launch \"game_1\"",
                    "elevated": "false",
                    "undo": ""
                }
            ],
            "wait-all": "true",
            "working-dir": "/g/alpha"
        },
        {
            "auto-detach": "true",
            "cmd": "xdg-open \"steam://rungameid/7\"",
            "elevated": "false",
            "exclude-global-prep-cmd": "false",
            "exit-timeout": "5",
            "name": "Beta",
            "output": "",
            "prep-cmd": [
                {
                    "do": "\"/opt/velmorant/velmorant\" --stream-launch \"game_2\"",
                    "elevated": "false",
                    "undo": ""
                }
            ],
            "wait-all": "true"
        },
        {
            "auto-detach": "true",
            "cmd": "xdg-open \"heroic://launch/g\"",
            "elevated": "false",
            "exclude-global-prep-cmd": "false",
            "exit-timeout": "5",
            "name": "Gamma",
            "output": "",
            "wait-all": "true"
        }
    ]
}
)";
  EXPECT_EQ(staged->bytes, want);
  const std::string png = staged->artDir + "/vt_abc.png";
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 0);
  ASSERT_NE(px, nullptr);
  stbi_image_free(px);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 9);
  // The JPEG had three channels; the converted PNG has four because the encoder takes RGBA pixels.
  EXPECT_EQ(n, 4);

  // Converted once: a second sync reuses the PNG without reading the cover.
  std::ofstream(cover, std::ios::trunc) << "not an image any more";
  // Decoding the cover again would fail now and drop "image-path" from Alpha's entry, so equal
  // bytes prove the cached PNG was used.
  Result<StagedApps> again = buildApps(t.layout, games, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, want);
}

TEST(BuildAppsTest, NoHostOrNoDesktopEntry) {
  HostTree t;
  Result<StagedApps> noHost = buildApps(t.layout, {}, {});
  ASSERT_TRUE(noHost);
  EXPECT_EQ(noHost->bytes,
            "{\n    \"env\": {},\n    \"apps\": [\n        {\n            \"image-path\": "
            "\"desktop.png\",\n"
            "            \"name\": \"Desktop\"\n        }\n    ]\n}\n");
  // With the program present but no "apps.json", "env" changes from an empty object to an empty
  // string.
  t.Write("bin1/sunshine", "", 0755);
  Result<StagedApps> missing = buildApps(t.layout, {}, {});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->bytes.starts_with("{\n    \"env\": \"\",\n")) << missing->bytes;
}

TEST(SafeForCommandTest, Table) {
  for (const char* bad : {"a\"b", "a'b", "a\\b", "a$b", "a`b", "a\nb", "a\rb"})
    EXPECT_FALSE(safeForCommand(bad)) << bad;
  // Spaces and parentheses may pass because the commands put these values inside double quotes.
  for (const char* good :
       {"/home/me/Games/My Game (1)/x.exe", "steam://rungameid/7", "game_0123abcd"})
    EXPECT_TRUE(safeForCommand(good)) << good;
}

// The encoded PNG holds the very pixels, whatever filter each row took:
// flat rows, gradients (the differences filters), noise (none), edges.
TEST(EncodePNGTest, DecodesToTheSamePixels) {
  // The sizes go from a single pixel, which has no left or upper neighbour to predict from, to
  // rows of 600 * 4 = 2400 bytes.
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{17, 5}, Case{600, 9}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<unsigned char> px(static_cast<size_t>(c.w) * c.h * 4);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    uint32_t seed = 12345;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 4; ++k) {
          seed = seed * 1103515245 + 12345;
          // The pattern depends on row and channel together, so a row mixes all four and the next
          // row shifts them. In row 0, red is flat, green a gradient, blue noise and alpha an
          // edge; in row 1, red is the gradient.
          const int kind = (y + k) % 4;
          const int v = kind == 0   ? 77
                        : kind == 1 ? x * 3 + y
                        : kind == 2 ? int(seed >> 24)
                                    : (x < c.w / 2 ? 0 : 255);
          // The cast keeps the low byte, so gradients wrap: x = 100, y = 0 gives 300, stored as
          // 44.
          px[(static_cast<size_t>(y) * c.w + x) * 4 + k] = static_cast<unsigned char>(v);
        }
    const std::string png = encodePNG(px.data(), c.w, c.h);
    ASSERT_FALSE(png.empty());
    int w = 0, h = 0, n = 0;
    unsigned char* back = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &n, 0);
    ASSERT_NE(back, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), back));
    stbi_image_free(back);
  }
  // A picture without width gives no bytes, and its null pixel pointer is not read.
  EXPECT_EQ(encodePNG(nullptr, 0, 5), "");
}

TEST(EnsureCoverPNGTest, NamesAndFailures) {
  HostTree t;
  const std::string art = t.dir.Sub("art");
  stdfs::create_directories(art);
  EXPECT_EQ(ensureCoverPNG("", art), "");
  EXPECT_EQ(ensureCoverPNG(t.Write("c/broken.png", "junk"), art), "");
  // A failed conversion must leave neither the PNG nor its temporary file, since a leftover PNG
  // would be reused as a finished one.
  EXPECT_FALSE(stdfs::exists(art + "/vt_broken.png"));
  EXPECT_FALSE(stdfs::exists(art + "/vt_broken.png.tmp"));
  // The dot in the folder "c.d" must not be taken for the start of an extension, and a JPEG
  // without any extension has to be known by its content.
  writeJPEG(t.dir.Sub("c.d/noext"), 2, 2);
  EXPECT_EQ(ensureCoverPNG(t.dir.Sub("c.d/noext"), art), "vt_noext.png");
}

// Only PNG and JPEG covers are converted; the decoder's other formats are refused.
TEST(EnsureCoverPNGTest, OnlyPNGOrJPEG) {
  HostTree t;
  const std::string art = t.dir.Sub("art");
  stdfs::create_directories(t.dir.Sub("c"));
  const std::vector<unsigned char> px(2 * 2 * 3, 200);
  // The last argument is the row stride: 2 pixels of 3 bytes are 6.
  ASSERT_TRUE(stbi_write_png(t.dir.Sub("c/p.png").c_str(), 2, 2, 3, px.data(), 6));
  ASSERT_TRUE(stbi_write_bmp(t.dir.Sub("c/b.bmp").c_str(), 2, 2, 3, px.data()));
  ASSERT_TRUE(stbi_write_tga(t.dir.Sub("c/g.tga").c_str(), 2, 2, 3, px.data()));
  stdfs::create_directories(art);
  EXPECT_EQ(ensureCoverPNG(t.dir.Sub("c/p.png"), art), "vt_p.png");
  EXPECT_EQ(ensureCoverPNG(t.dir.Sub("c/b.bmp"), art), "");
  EXPECT_EQ(ensureCoverPNG(t.dir.Sub("c/g.tga"), art), "");
  EXPECT_FALSE(stdfs::exists(art + "/vt_b.png"));
}

}  // namespace
}  // namespace velmorant::sunshine

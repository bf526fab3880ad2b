#include "internal/updatesplash/splash.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmorant::updatesplash {
namespace {

bool sameRect(Rect a, Rect b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

TEST(SplashArgsTest, ReadsOptionsLeftToRight) {
  struct {
    std::vector<std::string> args;
    int pid;
    std::string version;
    Rect rect;
    bool shell, relaunch;
  } cases[] = {
      {{"--pid", "4242", "--to", "v0.20.0", "--rect", "10,20,800,600", "--shell", "--relaunch"},
       4242,
       "v0.20.0",
       {10, 20, 800, 600},
       true,
       true},
      {{"--pid", "12x", "--rect", "1,2,3"}, 0, "", {0, 0, 0, 0}, false, false},  // bad pid, 3 parts
      {{"--rect", "1,x,3,4", "--extra", "--relaunch"}, 0, "", {1, 0, 3, 4}, false, true},
      {{"--to"}, 0, "", {0, 0, 0, 0}, false, false},  // value missing at the end
      {{"--to", "", "--pid", "0"}, 0, "", {0, 0, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    SplashArgs a = ParseArgs(c.args);
    EXPECT_EQ(a.pid, c.pid);
    EXPECT_EQ(a.version, c.version);
    EXPECT_TRUE(sameRect(a.rect, c.rect))
        << a.rect.left << "," << a.rect.top << "," << a.rect.width;
    EXPECT_EQ(a.shell, c.shell);
    EXPECT_EQ(a.relaunch, c.relaunch);
  }
}

TEST(SplashArgsTest, FallsBackToThePrimaryScreen) {
  struct {
    Rect in, want;
  } cases[] = {
      {{100, 50, 1280, 820}, {100, 50, 1280, 820}},
      {{0, 0, 0, 600}, {0, 0, 1920, 1080}},             // no width
      {{10, 10, 800, -1}, {0, 0, 1920, 1080}},          // negative height
      {{-32000, -32000, 160, 28}, {0, 0, 1920, 1080}},  // a minimised window
      {{-29999, 5, 800, 600}, {-29999, 5, 800, 600}},
  };
  for (const auto& c : cases) EXPECT_TRUE(sameRect(PlaceOn(c.in, 1920, 1080), c.want)) << c.in.left;
  EXPECT_TRUE(sameRect(CardRect({0, 0, 1920, 1080}, 1.0), {740, 465, 440, 150}));
  EXPECT_TRUE(sameRect(CardRect({0, 0, 1920, 1080}, 1.5), {630, 427, 660, 225}));
}

TEST(SplashLookTest, TitlesSizesAndSpinnerColours) {
  EXPECT_EQ(Title(""), "Обновление Velmorant");
  EXPECT_EQ(Title("v0.20.0"), "Обновление до v0.20.0");
  struct {
    double v, scale;
    int want;
  } px[] = {{3.5, 1.0, 4},   {3.5, 1.5, 5}, {19, 1.5, 29}, {440, 1.5, 660},
            {150, 1.5, 225}, {62, 1.0, 62}, {0.5, 1.0, 1}, {40, 1.25, 50}};
  for (const auto& c : px) EXPECT_EQ(Px(c.v, c.scale), c.want) << c.v << " at " << c.scale;

  EXPECT_EQ(DotColour(0, 0), kAccent);
  EXPECT_EQ(DotColour(13, 1), kAccent);              // frame 13 lights dot 1
  EXPECT_EQ(DotColour(0, 1), (RGB{30, 26, 52}));     // just ahead of the bright one: dimmest
  EXPECT_EQ(DotColour(0, 11), (RGB{108, 81, 222}));  // just behind it
  for (int i = 2; i < 12; i++) {
    RGB ahead = DotColour(0, i - 1), dot = DotColour(0, i);
    EXPECT_GE(dot.b, ahead.b) << i;  // brighter towards the bright dot, going round
  }
}

struct Pixels {
  cairo_surface_t* surface;
  int w, h;
  Pixels(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
        w(width),
        h(height) {}
  ~Pixels() { cairo_surface_destroy(surface); }
  void paint(const Look& look) {
    cairo_t* cr = cairo_create(surface);
    Paint(cr, w, h, look);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  RGB at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
            static_cast<int>(p & 255)};
  }
};

TEST(SplashPaintTest, DesktopCardPixels) {
  Pixels img(440, 150);
  img.paint({.shell = false,
             .scale = 1.0,
             .title = "Обновление до v0.20.0",
             .status = "Перезапуск…",
             .frame = 0});
  EXPECT_EQ(img.at(0, 0), kBorder);
  EXPECT_EQ(img.at(439, 149), kBorder);
  EXPECT_EQ(img.at(5, 5), kBackground);
  EXPECT_EQ(img.at(100, 140), kBackground);
  // Dot 0 is the bright one at frame 0: above the centre (62, 75) by the orbit.
  EXPECT_EQ(img.at(62, 55), kAccent);
  // Three steps later the bright dot is at 90 degrees, right of the centre.
  img.paint({.shell = false, .scale = 1.0, .title = "t", .status = "s", .frame = 3});
  EXPECT_EQ(img.at(82, 75), kAccent);
  EXPECT_NE(img.at(62, 55), kAccent);
  // Some title text is drawn right of the spinner, above the middle.
  bool text = false;
  for (int x = 112; x < 300 && !text; x++)
    for (int y = 45; y < 75 && !text; y++) text = !(img.at(x, y) == kBackground);
  EXPECT_TRUE(text);
}

TEST(SplashPaintTest, ShellPanelHasNoBorderAndACentredSpinner) {
  Pixels img(800, 600);
  img.paint({.shell = true,
             .scale = 1.0,
             .title = "Обновление Velmorant",
             .status = "Перезапуск…",
             .frame = 0});
  EXPECT_EQ(img.at(0, 0), kBackground);
  EXPECT_EQ(img.at(799, 599), kBackground);
  // Centre (400, 300 - 40), orbit 34: dot 0 at (400, 226).
  EXPECT_EQ(img.at(400, 226), kAccent);
}

// Pango and fontconfig keep their font caches until told to let go; freed at
// the end so that the leak check sees only what the tests leave behind.
class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace velmorant::updatesplash

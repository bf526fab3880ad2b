// The splash process's parts that need no window: its arguments, sizes,
// colours, and the painting of one frame into a cairo context.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/updatesplash/updatesplash.h"

namespace velmorant::updatesplash {

// The event the new instance sets once its page is ready, and the one the
// splash sets once it is shown (named after the old instance's pid).
inline constexpr std::string_view kReadyEvent = "Velmorant.UpdateReady";
std::string ShownEventName(int pid);

// The caption of the splash window and the one of the main window it hands
// the foreground to.
inline constexpr std::string_view kSplashCaption = "Velmorant — обновление";
inline constexpr std::string_view kMainCaption = "Velmorant";

struct SplashArgs {
  int pid = 0;
  std::string version;
  Rect rect;
  bool shell = false, relaunch = false;
};
// Left to right: "--to" <version>, "--pid" <decimal> (invalid: 0), "--rect"
// "l,t,w,h" (taken only with exactly four parts, an invalid one 0),
// "--shell", "--relaunch"; anything else is skipped, an option without its
// value gets an empty one.
SplashArgs ParseArgs(const std::vector<std::string>& args);

// The area to use: `r`, or the primary screen (0, 0, screenW, screenH) when
// `r` has no size or lies off-screen as a minimised window does (left or top
// at -30000 or less).
Rect PlaceOn(Rect r, int screenW, int screenH);

// "Обновление до <version>", or "Обновление Velmorant" without one.
std::string Title(std::string_view version);

// A design size at 96 DPI in pixels: v·scale rounded half away from zero.
int Px(double v, double scale);

struct RGB {
  int r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};
inline constexpr RGB kBackground{17, 17, 23};
inline constexpr RGB kBorder{52, 46, 84};
inline constexpr RGB kTitleColour{229, 231, 235};
inline constexpr RGB kStatusColour{148, 150, 165};
inline constexpr RGB kAccent{124, 92, 255};

// The colour of spinner dot `i` (0..11) at step `frame`: the dot at
// frame mod 12 in the accent colour, those behind it fading towards the
// background.
RGB DotColour(int frame, int i);

// The desktop card: px(440) by px(150), centred on `area`.
Rect CardRect(Rect area, double scale);

struct Look {
  bool shell = false;
  double scale = 1;
  std::string title, status;
  int frame = 0;
};

// Paints the whole w-by-h client area: background, the desktop look's
// one-pixel border, the spinner, the title and the status line.
void Paint(cairo_t* cr, int w, int h, const Look& look);

}  // namespace velmorant::updatesplash

/*
 * Turns the splash's command line into a placement, its texts and painted frames, without touching
 * a window. Parsing is lenient: bad numbers become 0, and PlaceOn then replaces an unusable
 * rectangle by the whole screen. Paint draws from the Look alone, whose frame number turns the
 * spinner. Nothing is kept between calls, so equal input paints an equal frame.
 */
#include "internal/updatesplash/splash.h"

#include <pango/pangocairo.h>

#include <charconv>
#include <cmath>

namespace velmorant::updatesplash {
namespace {

// Takes the whole string or nothing: "-5" gives -5, while "12x", "+5", an empty string and a
// number too large for int give 0.
int decimal(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

void setColour(cairo_t* cr, RGB c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// One line of text in the box, vertically centred, cut with "…" when too
// long; centred across the box in the shell look, else left-aligned.
void drawText(cairo_t* cr, const std::string& text, double size, int weight, RGB colour, int x,
              int y, int w, int h, bool centre) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // The size is already scaled by the caller; an absolute size keeps Pango from applying the font
  // DPI again.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // Clamped because Pango reads a negative width as no limit, which would also turn the ellipsis
  // off.
  pango_layout_set_width(layout, (w > 0 ? w : 0) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  setColour(cr, colour);
  cairo_move_to(cr, x, y + (h - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

std::string ShownEventName(int pid) { return "Velmorant.UpdateSplashShown." + std::to_string(pid); }

SplashArgs ParseArgs(const std::vector<std::string>& args) {
  SplashArgs out;
  // Advances the caller's index, so a value is never read as an option: "--to --shell" gives the
  // version "--shell".
  auto value = [&](size_t& i) -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--to") {
      out.version = value(i);
    } else if (a == "--pid") {
      out.pid = decimal(value(i));
    } else if (a == "--rect") {
      std::string r = value(i);
      std::vector<std::string_view> parts;
      size_t start = 0;
      // The exit is in the middle so that the piece after the last comma is stored too. The pieces
      // are views into r, which must outlive them.
      for (size_t at = r.find(',');; at = r.find(',', start)) {
        parts.push_back(std::string_view(r).substr(
            start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
      }
      if (parts.size() == 4) {
        out.rect = {decimal(parts[0]), decimal(parts[1]), decimal(parts[2]), decimal(parts[3])};
      }
    } else if (a == "--shell") {
      out.shell = true;
    } else if (a == "--relaunch") {
      out.relaunch = true;
    }
  }
  return out;
}

Rect PlaceOn(Rect r, int screenW, int screenH) {
  // Negative positions above the limit are kept, such as left -1920 on a monitor beside the
  // primary one.
  if (r.width <= 0 || r.height <= 0 || r.left <= -30000 || r.top <= -30000)
    return {0, 0, screenW, screenH};
  return r;
}

std::string Title(std::string_view version) {
  return version.empty() ? "Обновление Velmorant" : "Обновление до " + std::string(version);
}

int Px(double v, double scale) { return static_cast<int>(std::lround(v * scale)); }

RGB DotColour(int frame, int i) {
  // Steps by which dot i trails the bright one, 0 to 11; adding 12 keeps it from going negative:
  // frame 14, dot 11 gives (2 - 11 + 12) % 12 = 3.
  const int k = ((frame % 12) - i + 12) % 12;
  const double e = 1 - k / 12.0;
  // Falls with the square of e, from 1 at k = 0 to about 0.126 at k = 11, so the last dot stays
  // faintly visible.
  const double b = 0.12 + 0.88 * e * e;
  auto mix = [b](int bg, int accent) { return static_cast<int>(bg + (accent - bg) * b); };
  return {mix(kBackground.r, kAccent.r), mix(kBackground.g, kAccent.g),
          mix(kBackground.b, kAccent.b)};
}

Rect CardRect(Rect area, double scale) {
  const int w = Px(440, scale), h = Px(150, scale);
  return {area.left + (area.width - w) / 2, area.top + (area.height - h) / 2, w, h};
}

void Paint(cairo_t* cr, int w, int h, const Look& look) {
  auto px = [&](double v) { return Px(v, look.scale); };
  cairo_save(cr);
  setColour(cr, kBackground);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  if (!look.shell) {
    setColour(cr, kBorder);
    cairo_set_line_width(cr, 1);
    // The half-pixel inset puts the one-pixel line squarely on the outermost pixels instead of
    // across two.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
  }

  const int cy = h / 2;
  int sx = 0, sy = 0, orbit = 0;
  double dot = 0;
  if (look.shell) {
    const int c = cy - px(40);
    sx = w / 2, sy = c, orbit = px(34), dot = px(5);
    drawText(cr, look.title, px(30), 600, kTitleColour, 0, c + px(64), w, px(110) - px(64), true);
    drawText(cr, look.status, px(20), 400, kStatusColour, 0, c + px(112), w, px(146) - px(112),
             true);
  } else {
    sx = px(62), sy = cy, orbit = px(20), dot = px(3.5);
    const int x = px(112), tw = w - px(20) - px(112);
    drawText(cr, look.title, px(19), 600, kTitleColour, x, cy - px(30), tw, px(30), false);
    // Subtracting rounded edges keeps the bottom at px(28): at scale 1.25 the box is 35 - 3 = 32
    // high, where px(26) would give 33.
    drawText(cr, look.status, px(14), 400, kStatusColour, x, cy + px(2), tw, px(28) - px(2), false);
  }

  // Twelve dots on a circle, dot 0 at the top, the bright one going clockwise.
  for (int i = 0; i < 12; i++) {
    const double a = i * 2 * M_PI / 12;
    // Screen y grows downwards, hence the minus: dot 3 lies to the right of the centre.
    const double x = sx + std::sin(a) * orbit, y = sy - std::cos(a) * orbit;
    // Widens the dot to whole pixels: centre 62 with radius 3.5 runs from 58 to 66.
    const int x0 = static_cast<int>(x - dot), y0 = static_cast<int>(y - dot);
    const int x1 = static_cast<int>(x + dot + 1), y1 = static_cast<int>(y + dot + 1);
    setColour(cr, DotColour(look.frame, i));
    cairo_save(cr);
    cairo_translate(cr, (x0 + x1) / 2.0, (y0 + y1) / 2.0);
    cairo_scale(cr, (x1 - x0) / 2.0, (y1 - y0) / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The path keeps its points when the matrix is restored; the fill then clears it for the next
    // dot.
    cairo_restore(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace velmorant::updatesplash

// The monitor a window belongs to: the one with the largest share of it, else
// the closest one, as a window half off the screens is moved onto the nearest.
#include <algorithm>
#include <cstdint>

#include "internal/platform/windows/windows.h"

namespace velmorant::platform {
namespace {

int64_t overlap(const Rect& a, const Rect& b) {
  const int64_t w = std::min(a.Right, b.Right) - std::max(a.Left, b.Left);
  const int64_t h = std::min(a.Bottom, b.Bottom) - std::max(a.Top, b.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared distance between the two rectangles (0 when they touch).
int64_t gap(const Rect& a, const Rect& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t{b.Left} - a.Right, int64_t{a.Left} - b.Right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.Top} - a.Bottom, int64_t{a.Top} - b.Bottom});
  return dx * dx + dy * dy;
}

}  // namespace

Rect NearestMonitor(const Rect& window, const std::vector<Rect>& monitors) {
  const Rect* best = &monitors.front();
  for (const Rect& m : monitors)
    if (overlap(window, m) > overlap(window, *best)) best = &m;
  if (overlap(window, *best) > 0) return *best;
  for (const Rect& m : monitors)
    if (gap(window, m) < gap(window, *best)) best = &m;
  return *best;
}

}  // namespace velmorant::platform

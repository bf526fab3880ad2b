/*
 * Finds, measures and moves top-level windows through the window facility passed into each call.
 * Helpers for the own window look it up by title every time and keep no handle, so they do nothing
 * or return an empty result while it does not exist. The process search filters and scores one
 * enumeration, then queries the winner once more for its hung state. Its mutex is the only state
 * shared between calls.
 */
#include "internal/winutil/winutil.h"

#include <algorithm>
#include <mutex>

namespace velmorant::winutil {
namespace {

constexpr uint32_t kToolWindow = 0x80;
// Far above real areas: 1920x1080 scores 2,073,600, while 2^40 is about 1.1 trillion.
constexpr uint64_t kMinimizedScore = 1ull << 40;
constexpr int32_t kMinSide = 160;

std::mutex gSearchMu;  // one window search at a time

// The title as a 256-unit UTF-16 buffer holds it: at most 255 UTF-16 units
// (a character beyond U+FFFF takes two), cut between whole characters.
std::string clipTitle(const std::string& t) {
  constexpr size_t kMaxUnits = 255;
  size_t units = 0;
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte gives the UTF-8 length; a stray byte counts as one, so the loop still
    // advances.
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    size_t need = len == 4 ? 2 : 1;
    if (units + need > kMaxUnits) break;
    units += need;
    // A sequence cut short at the end of the text must not carry i past its size.
    i += std::min(len, t.size() - i);
  }
  return t.substr(0, i);
}

}  // namespace

HWND findSelf(platform::WindowSystem& ws) { return ws.FindByTitle("Velmorant"); }

HWND ForegroundWindow(platform::WindowSystem& ws) { return ws.Foreground(); }

void MinimizeWindow(platform::WindowSystem& ws, HWND h) {
  if (h) ws.Minimize(h);
}

void RestoreAndForeground(platform::WindowSystem& ws, HWND h) {
  if (!h) return;
  // When the query yields nothing, the restore is skipped but the foreground request still goes
  // out.
  if (auto info = ws.Info(h); info && info->minimized) ws.Restore(h);
  ws.SetForeground(h);
}

bool FitSelfToMonitor(platform::WindowSystem& ws) {
  HWND self = findSelf(ws);
  if (!self) return false;
  auto info = ws.Info(self);
  if (!info || info->minimized) return false;
  auto mon = ws.MonitorRectNearest(self);
  if (!mon) return false;
  // An exact match ends here, so repeated calls cause no further moves.
  if (info->rect == *mon) return false;
  return ws.SetRect(self, *mon, false);
}

Box VirtualScreen(platform::WindowSystem& ws) {
  platform::Rect r = ws.VirtualScreen();
  return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
}

Box SpanVirtualScreen(platform::WindowSystem& ws) {
  Box b = VirtualScreen(ws);
  MoveToRect(ws, b.X, b.Y, b.W, b.H);
  return b;
}

void MoveToRect(platform::WindowSystem& ws, int32_t x, int32_t y, int32_t w, int32_t h) {
  HWND self = findSelf(ws);
  if (!self) return;
  (void)ws.SetRect(self, {x, y, x + w, y + h}, true);  // best effort
}

Box SelfRect(platform::WindowSystem& ws) {
  HWND self = findSelf(ws);
  if (!self) return {};
  auto info = ws.Info(self);
  if (!info) return {};
  const auto& r = info->rect;
  return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top};
}

ProcessWindow FindProcessWindow(platform::WindowSystem& ws, const std::set<uint32_t>& pids) {
  if (pids.empty()) return {};
  std::lock_guard lock(gSearchMu);
  uint64_t best = 0;
  std::optional<platform::WindowInfo> chosen;
  for (const auto& w : ws.TopLevel()) {
    if (!pids.count(w.pid) || !w.visible || w.hasOwner || (w.exStyle & kToolWindow)) continue;
    uint64_t score;
    // Tested before the size limit, because a minimised window may report a tiny rectangle.
    if (w.minimized) {
      score = kMinimizedScore;
    } else {
      // Widened before subtracting, so extreme coordinates cannot overflow 32 bits.
      int64_t width = int64_t(w.rect.Right) - w.rect.Left;
      int64_t height = int64_t(w.rect.Bottom) - w.rect.Top;
      if (width < kMinSide || height < kMinSide) continue;
      score = static_cast<uint64_t>(width * height);
    }
    if (score > best) {
      best = score;
      chosen = w;
    }
  }
  if (!chosen) return {};
  // Whether it is hung is asked of the chosen window only.
  auto info = ws.Info(chosen->hwnd);
  // If the window has gone since the enumeration, the enumerated flag stands in.
  bool hung = info ? info->hung : chosen->hung;
  return {chosen->hwnd, chosen->pid, clipTitle(chosen->title), hung};
}

}  // namespace velmorant::winutil

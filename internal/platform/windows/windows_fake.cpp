/*
 * Keeps a scripted desktop in memory: setters put windows, foreground handle and monitor in place,
 * and the facility's calls read or change that state while noting the handles they were given.
 * Every method holds the one mutex for its whole body and hands out copies, so a test may read the
 * records while another thread makes calls.
 */
#include "internal/platform/windows/windows_fake.h"

namespace velmorant::platform {

void FakeWindows::SetWindows(std::vector<WindowInfo> w) {
  std::lock_guard lock(mu_);
  // The records, move count and foreground handle survive a new list.
  windows_ = std::move(w);
}
void FakeWindows::SetForegroundHandle(WindowHandle h) {
  std::lock_guard lock(mu_);
  fg_ = h;
}
void FakeWindows::SetMonitor(Rect r) {
  std::lock_guard lock(mu_);
  monitor_ = r;
}
std::vector<WindowHandle> FakeWindows::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}
std::vector<WindowHandle> FakeWindows::Restored() const {
  std::lock_guard lock(mu_);
  return restored_;
}
std::vector<WindowHandle> FakeWindows::Foregrounded() const {
  std::lock_guard lock(mu_);
  return foregrounded_;
}
std::vector<WindowHandle> FakeWindows::Minimized() const {
  std::lock_guard lock(mu_);
  return minimized_;
}
int FakeWindows::Moves() const {
  std::lock_guard lock(mu_);
  return moves_;
}
std::vector<WindowInfo> FakeWindows::TopLevel() {
  std::lock_guard lock(mu_);
  return windows_;
}
WindowHandle FakeWindows::FindByTitle(const std::string& title) {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_)
    if (w.title == title) return w.hwnd;
  return 0;
}
WindowHandle FakeWindows::Foreground() {
  std::lock_guard lock(mu_);
  return fg_;
}
std::optional<WindowInfo> FakeWindows::Info(WindowHandle h) {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_)
    if (w.hwnd == h) return w;
  return std::nullopt;
}
void FakeWindows::Minimize(WindowHandle h) {
  std::lock_guard lock(mu_);
  // Noted even when no listed window has this handle; repeated calls add repeated entries.
  minimized_.push_back(h);
  for (auto& w : windows_)
    if (w.hwnd == h) w.minimized = true;
}
void FakeWindows::Close(WindowHandle h) {
  std::lock_guard lock(mu_);
  // The window stays listed, as closing is only a request; a test that wants it gone calls
  // SetWindows again.
  closed_.push_back(h);
}
void FakeWindows::Restore(WindowHandle h) {
  std::lock_guard lock(mu_);
  restored_.push_back(h);
  for (auto& w : windows_)
    if (w.hwnd == h) w.minimized = false;
}
void FakeWindows::SetForeground(WindowHandle h) {
  std::lock_guard lock(mu_);
  foregrounded_.push_back(h);
  // Foreground() now answers h, listed or not.
  fg_ = h;
}
bool FakeWindows::SetRect(WindowHandle h, Rect r, bool) {
  std::lock_guard lock(mu_);
  for (auto& w : windows_) {
    if (w.hwnd == h) {
      w.rect = r;
      // Only a move that found its window counts; an unknown handle returns false.
      ++moves_;
      return true;
    }
  }
  return false;
}
std::optional<Rect> FakeWindows::MonitorRectNearest(WindowHandle) {
  std::lock_guard lock(mu_);
  return monitor_;
}
Rect FakeWindows::VirtualScreen() {
  std::lock_guard lock(mu_);
  return monitor_.value_or(Rect{});
}

}  // namespace velmorant::platform

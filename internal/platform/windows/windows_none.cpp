// The process-wide window facility, and the one used when no display is
// reachable: there are no windows to find and every action is a no-op.
#include <mutex>

#include "internal/platform/windows/windows.h"

namespace velmorant::platform {

// The facility of this machine's display (windows_x11.cpp); NoWindows when
// there is none.
std::shared_ptr<WindowSystem> newSystemWindows();

namespace {

class NoWindows : public WindowSystem {
 public:
  std::vector<WindowInfo> TopLevel() override { return {}; }
  WindowHandle FindByTitle(const std::string&) override { return 0; }
  WindowHandle Foreground() override { return 0; }
  std::optional<WindowInfo> Info(WindowHandle) override { return std::nullopt; }
  void Minimize(WindowHandle) override {}
  void Close(WindowHandle) override {}
  void Restore(WindowHandle) override {}
  void SetForeground(WindowHandle) override {}
  bool SetRect(WindowHandle, Rect, bool) override { return false; }
  std::optional<Rect> MonitorRectNearest(WindowHandle) override { return std::nullopt; }
  Rect VirtualScreen() override { return {}; }
};

std::mutex gMu;
std::shared_ptr<WindowSystem>& current() {
  static std::shared_ptr<WindowSystem> w = newSystemWindows();
  return w;
}

}  // namespace

std::shared_ptr<WindowSystem> newNoWindows() { return std::make_shared<NoWindows>(); }

std::shared_ptr<WindowSystem> Windows() {
  std::lock_guard lock(gMu);
  return current();
}

void SetWindows(std::shared_ptr<WindowSystem> w) {
  std::lock_guard lock(gMu);
  current() = w ? std::move(w) : newSystemWindows();
}

}  // namespace velmorant::platform

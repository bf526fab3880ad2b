// The default window facility on Linux: no window system is reachable from
// here, so there are no windows to find and every action is a no-op.
#include <mutex>

#include "internal/platform/windows/windows.h"

namespace velmorant::platform {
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
  static std::shared_ptr<WindowSystem> w = std::make_shared<NoWindows>();
  return w;
}

}  // namespace

std::shared_ptr<WindowSystem> Windows() {
  std::lock_guard lock(gMu);
  return current();
}

void SetWindows(std::shared_ptr<WindowSystem> w) {
  std::lock_guard lock(gMu);
  current() = w ? std::move(w) : std::make_shared<NoWindows>();
}

}  // namespace velmorant::platform

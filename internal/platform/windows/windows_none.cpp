// This machine's window facility, and the one used when no display is
// reachable: there are no windows to find and every action is a no-op.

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

}  // namespace

std::shared_ptr<WindowSystem> newNoWindows() { return std::make_shared<NoWindows>(); }

std::shared_ptr<WindowSystem> Windows() {
  static const std::shared_ptr<WindowSystem> system = newSystemWindows();
  return system;
}

}  // namespace velmorant::platform

// A scripted window facility for tests: the test sets the window list and
// reads back what was asked of it.
#pragma once

#include <mutex>
#include <vector>

#include "internal/platform/windows/windows.h"

namespace velmorant::platform {

class FakeWindows : public WindowSystem {
 public:
  // Replaces the window list (front first).
  void SetWindows(std::vector<WindowInfo> w);
  void SetForegroundHandle(WindowHandle h);
  void SetMonitor(Rect r);
  std::vector<WindowHandle> Closed() const;
  std::vector<WindowHandle> Restored() const;
  std::vector<WindowHandle> Foregrounded() const;
  std::vector<WindowHandle> Minimized() const;
  int Moves() const;

  std::vector<WindowInfo> TopLevel() override;
  WindowHandle FindByTitle(const std::string& title) override;
  WindowHandle Foreground() override;
  std::optional<WindowInfo> Info(WindowHandle h) override;
  void Minimize(WindowHandle h) override;
  void Close(WindowHandle h) override;
  void Restore(WindowHandle h) override;
  void SetForeground(WindowHandle h) override;
  bool SetRect(WindowHandle h, Rect r, bool activate) override;
  std::optional<Rect> MonitorRectNearest(WindowHandle h) override;
  Rect VirtualScreen() override;

 private:
  mutable std::mutex mu_;
  std::vector<WindowInfo> windows_;
  WindowHandle fg_ = 0;
  std::optional<Rect> monitor_;
  std::vector<WindowHandle> closed_, restored_, foregrounded_, minimized_;
  int moves_ = 0;
};

}  // namespace velmorant::platform

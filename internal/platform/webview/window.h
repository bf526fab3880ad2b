// Internal to the framework: the native window that shows the page (GTK 3 with
// WebKitGTK). Run (host.cpp) opens one when a display is reachable and serves
// headless otherwise.
//
//   auto w = detail::NativeWindow::Open(opts, [&] { return keepOpen(); });
//   if (w) { w->Load(address); w->RunLoop(); }   // returns after Stop()
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/webview/webview.h"
#include "internal/util/error.h"

namespace velmorant::webview::detail {

// Why no window is opened ("" when one can be): no DISPLAY or
// WAYLAND_DISPLAY in the environment, VELMORANT_HEADLESS=1, or the display
// refused GTK.
std::string HeadlessReason();

class NativeWindow {
 public:
  // Called on the window's thread each time the user asks the window to
  // close; true keeps it open, false ends the loop.
  using CloseRequest = std::function<bool()>;

  // A window built from the title, size, minimum size, frame, start state and
  // background of `opts`, shown at once; nullptr with the reason logged when
  // no window can be opened here. The calling thread becomes the window's
  // thread: it must call RunLoop.
  static std::unique_ptr<NativeWindow> Open(const Options& opts, CloseRequest onClose);
  virtual ~NativeWindow() = default;

  // Loads `address` into the page view (window thread, before RunLoop).
  virtual void Load(const std::string& address) = 0;
  // Runs the window's event loop until Stop; then closes the window and
  // cancels any folder dialog still open.
  virtual void RunLoop() = 0;

  // The rest may be called from any thread; they return without waiting for
  // the window to act, except the folder dialog.
  virtual void Stop() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimise() = 0;
  virtual void Unminimise() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual bool Visible() const = 0;
  virtual bool Minimised() const = 0;

  // A modal folder chooser titled `title` over the window: the chosen host
  // folder, or "" when the user cancelled or the window closed meanwhile.
  // Blocks until then; fails when called on the window's own thread.
  virtual Result<std::string> ChooseFolder(std::string_view title) = 0;
};

}  // namespace velmorant::webview::detail

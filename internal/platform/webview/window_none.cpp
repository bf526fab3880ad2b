// The native window of a build without GTK and WebKitGTK: there is none, so
// Run always serves the page headless and prints its address.
#include "internal/logging/log.h"
#include "internal/platform/webview/window.h"

namespace velmorant::webview::detail {

std::string HeadlessReason() { return "built without the native window"; }

std::unique_ptr<NativeWindow> NativeWindow::Open(const Options&, CloseRequest) {
  logging::Info("window: running headless", {{"reason", HeadlessReason()}});
  return nullptr;
}

}  // namespace velmorant::webview::detail

#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/app_run.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::app {

bool shellModeFromEnv() {
  const char* v = std::getenv("VT_SHELL_MODE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

bool beforeClose(App& app, webview::Context& ctx, bool shellMode) {
  if (app.quitRequested.load()) return false;
  if (shellMode) {
    ctx.EmitEvent("shell:open-power-menu", nullptr);
    return true;
  }
  ctx.WindowHide();
  return true;
}

void handleSecondInstance(App& app, const webview::SecondInstanceData& data) {
  auto ctx = app.ctx();
  if (!ctx) return;
  if (std::string id = streamLaunchGameID(data.args); !id.empty()) {
    streamLaunched(app, id);
    return;
  }
  ctx->WindowShow();
  ctx->WindowUnminimise();
  ctx->WindowSetAlwaysOnTop(true);
  ctx->WindowSetAlwaysOnTop(false);
}

webview::FallbackHandler coversHandler(std::shared_ptr<const config::Config> cfg) {
  return [cfg](const webview::HttpRequest& req) -> webview::HttpResponse {
    constexpr std::string_view kPrefix = "/covers/";
    // The framework hands over the decoded path, so "%2e%2e", "%2f" and
    // "%5c" are checked here as the characters they stand for.
    if (!req.path.starts_with(kPrefix)) return webview::NotFound();
    const std::string name = req.path.substr(kPrefix.size());
    if (name.empty() || name == "." || name.find("..") != std::string::npos ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      return webview::NotFound();
    Result<std::string> host = fs::HostPath(winpath::Join(cfg->Snapshot().CoversDir(), name));
    if (!host) return webview::NotFound();
    return webview::ServeFile(req, *host);
  };
}

}  // namespace velmorant::app

#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/app_clibackup.h"
#include "app/app_run.h"
#include "app/app_scan.h"
#include "internal/config/config.h"
#include "internal/meta/covers.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/webview.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

bool shellModeFromEnv() {
  const char* v = std::getenv("VT_SHELL_MODE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

bool beforeClose(App& app, webview::Context& ctx, bool shellMode) {
  if (app.quitRequested()) return false;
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
  if (clibackup::Parsed p = clibackup::Parse(data.args); p.present) {
    // A backup from the command line: run on a task of its own (stopped
    // with the services); the requester waits for the result file.
    if (auto s = app.services(); s && s->tasks)
      s->tasks->Start([&app, p](const Context& c) { cliBackup(app, p.target, p.requestID, &c); });
    else
      cliBackup(app, p.target, p.requestID, nullptr);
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
    // Only a bare file name of the covers cache is served.
    Result<std::string> path =
        meta::CachePath(cfg->Snapshot().CoversDir(), req.path.substr(kPrefix.size()));
    if (!path) return webview::NotFound();
    Result<std::string> host = fs::HostPath(*path);
    if (!host) return webview::NotFound();
    return webview::ServeFile(req, *host);
  };
}

}  // namespace velmorant::app

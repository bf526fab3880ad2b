#include "app/entry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/app_clibackup.h"
#include "app/app_run.h"
#include "app/face.h"
#include "app/services.h"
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

bool beforeClose(const Face& face, webview::Context& ctx, bool shellMode) {
  if (face.quitRequested()) return false;
  if (shellMode) {
    ctx.EmitEvent("shell:open-power-menu", nullptr);
    return true;
  }
  ctx.WindowHide();
  return true;
}

void handleSecondInstance(const Face& face, const Facilities& f,
                          const std::shared_ptr<const Services>& s,
                          const webview::SecondInstanceData& data) {
  auto ctx = face.ctx();
  if (!ctx) return;
  if (std::string id = streamLaunchGameID(data.args); !id.empty()) {
    streamLaunched(s, id);
    return;
  }
  if (clibackup::Parsed p = clibackup::Parse(data.args); p.present) {
    // A backup from the command line: run on a task of its own (stopped
    // with the services); the requester waits for the result file.
    if (s && s->tasks)
      s->tasks->Start([&face, &f, s, p](const Context& c) {
        cliBackup(face, f, s, p.target, p.requestID, &c);
      });
    else
      cliBackup(face, f, s, p.target, p.requestID, nullptr);
    return;
  }
  ctx->WindowShow();
  ctx->WindowUnminimise();
  ctx->WindowSetAlwaysOnTop(true);
  ctx->WindowSetAlwaysOnTop(false);
}

namespace {

// The covers cache folder, held open: opened from the data folder without
// following a link at "cache" or "covers", so a folder replaced by a link
// (to /etc, say) is never entered. Opened again, the same way, when a name
// is missing from the one held (the folder was removed and made anew).
class coverFolder {
 public:
  explicit coverFolder(std::shared_ptr<const config::Config> cfg) : cfg_(std::move(cfg)) {}

  // The cover `name` opened for reading: a regular file of the folder, never
  // through a link; an error for anything else.
  Result<fs::File> Open(const std::string& name) {
    std::lock_guard lock(mu_);
    for (int attempt = 0; attempt < 2; attempt++) {
      if (!dir_ || attempt > 0) {
        auto d = openFolder();
        if (!d) return Fail(d.error());
        dir_ = std::move(*d);
      }
      auto f = dir_->OpenFile(name, fs::kRead | fs::kNonBlock);
      if (!f && Is(f.error(), fs::ErrNotExist)) continue;
      if (!f) return Fail(f.error());
      auto info = f->Stat();
      if (!info) return Fail(info.error());
      if (!info->isRegular) return Fail(Errorf("{}: not a regular file", name));
      return f;
    }
    return Fail(fs::ErrNotExist);
  }

 private:
  Result<fs::Dir> openFolder() const {
    auto data = fs::Dir::Open(cfg_->Snapshot().UserDataDir);
    if (!data) return Fail(data.error());
    auto cache = data->Sub("cache", false);
    if (!cache) return Fail(cache.error());
    return cache->Sub("covers", false);
  }

  std::shared_ptr<const config::Config> cfg_;
  std::mutex mu_;
  std::optional<fs::Dir> dir_;
};

}  // namespace

webview::FallbackHandler coversHandler(std::shared_ptr<const config::Config> cfg) {
  auto folder = std::make_shared<coverFolder>(cfg);
  return [cfg, folder](const webview::HttpRequest& req) -> webview::HttpResponse {
    constexpr std::string_view kPrefix = "/covers/";
    // The framework hands over the decoded path, so "%2e%2e", "%2f" and
    // "%5c" are checked here as the characters they stand for.
    if (!req.path.starts_with(kPrefix)) return webview::NotFound();
    // Only a bare file name of the covers cache is served.
    const std::string name = req.path.substr(kPrefix.size());
    if (!meta::CachePath(cfg->Snapshot().CoversDir(), name)) return webview::NotFound();
    auto file = folder->Open(name);
    if (!file) return webview::NotFound();
    return webview::ServeOpenFile(req, file->fd(), name);
  };
}

}  // namespace velmorant::app

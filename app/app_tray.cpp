#include "app/app_tray.h"

#include "app/app.h"
#include "app/app_settings.h"
#include "app/bound_ops.h"
#include "internal/platform/webview/webview.h"

namespace velmorant::app {
namespace {

class Controller final : public tray::AppController {
 public:
  explicit Controller(App& app) : app_(app) {}

  // The number of new snapshots; a location that failed fails the whole
  // answer with its text, so the tray's log says what was not saved.
  Result<int64_t> BackupAll() override {
    auto n = CallBound(app_, "BackupAll");
    if (!n) return Fail(n.error());
    std::string failed;
    for (const auto& f : n->value("failures", nlohmann::json::array()))
      failed += (failed.empty() ? "" : "; ") + f.value("error", std::string());
    if (!failed.empty()) return Fail(Error(failed));
    return n->value("created", int64_t{0});
  }
  std::shared_ptr<webview::Context> Context() override { return app_.ctx(); }
  bool IsWatcherEnabled() override { return app::IsWatcherEnabled(app_); }
  Status OpenBackupFolder() override {
    auto r = CallBound(app_, "OpenBackupFolder");
    if (!r) return Fail(r.error());
    return Ok();
  }
  void QuitApp() override { app::QuitApp(app_); }
  Status WatcherToggle(bool on) override { return app::WatcherToggle(app_, on); }

 private:
  App& app_;
};

}  // namespace

std::shared_ptr<tray::AppController> trayController(App& app) {
  return std::make_shared<Controller>(app);
}

}  // namespace velmorant::app

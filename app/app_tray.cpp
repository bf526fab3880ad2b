/*
 * Lets the tray drive the window. Backup requests go by operation name through the same bound call
 * as the page's, and their answers become a count or a status. The watcher switch, the framework
 * context and quitting go straight to the application's functions and the face. The services are
 * asked for anew on each watcher call instead of being kept, so one controller can be made before
 * they exist.
 */
#include "app/app_tray.h"

#include <nlohmann/json.hpp>

#include "app/app_settings.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/platform/webview/webview.h"

namespace velmorant::app {
namespace {

class Controller final : public tray::AppController {
 public:
  Controller(Face& face, const Facilities& f,
             std::function<std::shared_ptr<const Services>()> published,
             std::function<Result<nlohmann::json>(const std::string& op)> callBound)
      : face_(face), f_(f), published_(std::move(published)), callBound_(std::move(callBound)) {}

  // The number of new snapshots; a location that failed fails the whole
  // answer with its text, so the tray's log says what was not saved.
  Result<int64_t> BackupAll() override {
    auto n = callBound_("BackupAll");
    if (!n) return Fail(n.error());
    std::string failed;
    // Both keys may be absent: no "failures" reads as an empty list, no "created" as 0. Failures
    // with the errors "a" and "b" give the text "a; b", and the count is then dropped even if it
    // is above zero.
    for (const auto& f : n->value("failures", nlohmann::json::array()))
      failed += (failed.empty() ? "" : "; ") + f.value("error", std::string());
    if (!failed.empty()) return Fail(Error(failed));
    return n->value("created", int64_t{0});
  }
  std::shared_ptr<webview::Context> Context() override { return face_.ctx(); }
  bool IsWatcherEnabled() override { return app::IsWatcherEnabled(published_()); }
  Status OpenBackupFolder() override {
    auto r = callBound_("OpenBackupFolder");
    if (!r) return Fail(r.error());
    return Ok();
  }
  void QuitApp() override { app::QuitApp(face_); }
  Status WatcherToggle(bool on) override { return app::WatcherToggle(face_, f_, published_(), on); }

 private:
  Face& face_;
  const Facilities& f_;
  std::function<std::shared_ptr<const Services>()> published_;
  std::function<Result<nlohmann::json>(const std::string& op)> callBound_;
};

}  // namespace

std::shared_ptr<tray::AppController> trayController(
    Face& face, const Facilities& f, std::function<std::shared_ptr<const Services>()> published,
    std::function<Result<nlohmann::json>(const std::string& op)> callBound) {
  return std::make_shared<Controller>(face, f, std::move(published), std::move(callBound));
}

}  // namespace velmorant::app

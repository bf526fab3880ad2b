// Bound operations that read and change the settings record and drive the
// program's own window: the settings page's setters, quitting for real, and
// minimising or bringing back the window around game sessions. Every setter
// changes one field of the shared record and saves the whole record; the new
// value stays in memory even when saving fails.
#include "app/app_settings.h"

#include <algorithm>

#include "app/app.h"
#include "app/app_gamepads.h"
#include "app/entry.h"
#include "internal/config/config.h"
#include "internal/controller/controller.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/webview/webview.h"
#include "internal/tray/tray.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Changes the record under its lock, then saves it; the save's error as is.
template <class F>
Result<json> setAndSave(App& app, F&& change) {
  app.cfg()->Update(std::forward<F>(change));
  return NoResult(config::Save(*app.cfg()));
}

const BoundOps kOps({
    {"GetConfig", [](App& app, const Args&) -> Result<json> { return GetConfig(app); }},
    {"SetBackupRoot",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& path) {
         return setAndSave(app, [&](config::Config& c) { c.BackupRoot = path; });
       });
     }},
    {"SetSteamGridDBKey",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& given) {
         std::string key(strutil::TrimSpace(given));
         return setAndSave(app, [&](config::Config& c) { c.SteamGridDBKey = key; });
       });
     }},
    {"SetLanguage",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& lang) {
         return setAndSave(app, [&](config::Config& c) { c.Language = lang; });
       });
     }},
    {"SetTheme",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& theme) {
         return setAndSave(app, [&](config::Config& c) { c.Theme = theme; });
       });
     }},
    {"SetWatcherDebounceMinutes",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<int64_t>([&](int64_t minutes) {
         const int64_t ms = DebounceMsFromMinutes(minutes);
         return setAndSave(app, [&](config::Config& c) { c.WatcherDebounceMs = ms; });
       });
     }},
    {"SetRetentionKeepN",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<int64_t>([&](int64_t asked) {
         const int64_t n = ClampRetention(asked);
         return setAndSave(app, [&](config::Config& c) { c.RetentionKeepN = n; });
       });
     }},
    {"IsWatcherEnabled",
     [](App& app, const Args&) -> Result<json> { return json(IsWatcherEnabled(app)); }},
    {"WatcherToggle",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<bool>([&](bool on) { return NoResult(WatcherToggle(app, on)); });
     }},
    {"IsControllerConnected",
     [](App& app, const Args&) -> Result<json> {
       auto s = app.services();
       return json(s && s->controller && s->controller->IsConnected());
     }},
    {"QuitApp",
     [](App& app, const Args&) -> Result<json> {
       QuitApp(app);
       return json();
     }},
    {"MinimizeSelf",
     [](App& app, const Args&) -> Result<json> {
       MinimizeSelf(app);
       return json();
     }},
    {"RestoreSelf",
     [](App& app, const Args&) -> Result<json> {
       RestoreSelf(app);
       return json();
     }},
});

}  // namespace

json GetConfig(const App& app) {
  // The bytes of the settings file: the same keys and omissions, and no user
  // data folder (it never goes to the file).
  return json::parse(config::Encode(app.cfg()->Snapshot()));
}

int64_t DebounceMsFromMinutes(int64_t minutes) {
  return std::clamp<int64_t>(minutes, 1, 1440) * 60000;
}

int64_t ClampRetention(int64_t n) { return std::clamp<int64_t>(n, 0, 1000); }

bool IsWatcherEnabled(const App& app) {
  auto s = app.services();
  return s && s->watch && s->watch->IsRunning();
}

Status WatcherToggle(App& app, bool on) {
  app.cfg()->Update([&](config::Config& c) { c.WatcherEnabled = on; });
  if (Status st = config::Save(*app.cfg()); !st) return st;
  auto s = app.services();
  if (!s || !s->watch) return Ok();
  if (on) {
    if (Status st = s->watch->Start(*s->tasks); !st) return st;
  } else {
    s->watch->Stop();
  }
  if (app.tray()) app.tray()->SyncWatcherState(on);
  return Ok();
}

void QuitApp(App& app) {
  auto c = app.ctx();
  if (!c) return;
  app.requestQuit();
  c->Quit();
}

void MinimizeSelf(App& app) {
  pauseController(app, true);
  if (auto c = app.ctx()) c->WindowMinimise();
}

void RestoreSelf(App& app) {
  auto c = app.ctx();
  if (!c) return;
  c->WindowUnminimise();
  c->WindowShow();
  c->WindowSetAlwaysOnTop(true);
  c->WindowSetAlwaysOnTop(false);
  if (shellModeFromEnv()) (void)winutil::FitSelfToMonitor();
  pauseController(app, false);
}

void toggleForegroundGame(App& app) {
  if (!app.game().running()) return;
  if (app.game().inFront()) {
    winutil::HWND fg = winutil::ForegroundWindow();
    if (fg != 0 && fg != winutil::findSelf()) {
      app.game().setWindow(fg);
      winutil::MinimizeWindow(fg);
    }
    RestoreSelf(app);
    app.game().setInFront(false);
    return;
  }
  MinimizeSelf(app);
  winutil::HWND game = 0;
  if (auto s = app.need(); s && (*s)->run) {
    if (auto w = (*s)->run->Window(); w && w->HWND != 0) game = w->HWND;
  }
  if (game == 0) game = app.game().window();
  if (game != 0) winutil::RestoreAndForeground(game);
  app.game().setInFront(true);
}

}  // namespace velmorant::app

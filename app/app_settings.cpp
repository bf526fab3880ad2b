// Bound operations that read and change the settings record and drive the
// program's own window: the settings page's setters, quitting for real, and
// minimising or bringing back the window around game sessions.
//
// The setters are the rows of one table: the operation, the key of the
// settings file it changes, the check that turns the page's value into the
// field's (or refuses it), the field and what follows the save (the watcher
// toggle starts or stops the watcher). Each row changes its one field under
// the record's lock and saves the whole record; the new value stays in
// memory even when saving fails, and a refused value changes nothing. The
// TV wake's row takes three values for three fields at once, checked (and
// the MAC asked of the network) before the lock is taken.
#include "app/app_settings.h"

#include <algorithm>

#include "app/app_gamepads.h"
#include "app/app_tv.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/controller/controller.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"
#include "internal/tray/tray.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

inline const Error ErrArchiveInsideBackups =
    Error::Sentinel("папка архива не может быть внутри папки бэкапов сейвов");

// A check: the field's new value from the page's one, read with the record
// as it is now (under its lock), or the refusal.
template <class T>
using Check = Result<T> (*)(const std::shared_ptr<const Services>& s, const config::Config& now,
                            T given);

template <class T>
Result<T> asGiven(const std::shared_ptr<const Services>&, const config::Config&, T given) {
  return given;
}
Result<std::string> trimmed(const std::shared_ptr<const Services>&, const config::Config&,
                            std::string given) {
  return std::string(strutil::TrimSpace(given));
}
Result<int64_t> minutesToMs(const std::shared_ptr<const Services>&, const config::Config&,
                            int64_t minutes) {
  return DebounceMsFromMinutes(minutes);
}
Result<int64_t> retention(const std::shared_ptr<const Services>&, const config::Config&,
                          int64_t n) {
  return ClampRetention(n);
}
// The install archives' folder must lie outside the backup root.
Result<std::string> archiveRoot(const std::shared_ptr<const Services>&, const config::Config& now,
                                std::string given) {
  std::string path(strutil::TrimSpace(given));
  if (backup::InsideBackupRoot(path, now.BackupRoot)) return Fail(ErrArchiveInsideBackups);
  return path;
}

// A backup root is never inside a game's Proton prefix, nor inside or
// around a save location (its own backups would be a change of the saves).
Result<std::string> backupRoot(const std::shared_ptr<const Services>& s, const config::Config&,
                               std::string given) {
  if (s && s->db) {
    if (Status st = backup::CheckRootPlace(given, *s->db); !st) return Fail(st.error());
  } else if (config::InGamePrefix(given)) {
    return Fail(config::ErrRootInGamePrefix);
  }
  return given;
}

// The root the user chose is made now, while the user is there to see it
// fail; the settings load never makes a chosen root that is away.
Status makeBackupRoot(const Face&, const std::shared_ptr<const Services>&,
                      const std::string& root) {
  (void)fs::MkdirAll(root, 0755);  // a root that cannot be made is reported by the next backup
  return Ok();
}

template <class T>
struct Setting {
  const char* op;
  const char* key;  // the settings file's key of `field`
  Check<T> check;
  T config::Config::*field;
  // What follows a successful save, given the value stored (null: nothing);
  // its error is the operation's, with the value saved.
  Status (*then)(const Face& face, const std::shared_ptr<const Services>& s,
                 const T& stored) = nullptr;
};

// The save-folder watcher follows its setting: started or stopped, and the
// tray's checkbox moved only when that worked.
Status switchWatcher(const Face& face, const std::shared_ptr<const Services>& s, const bool& on) {
  if (!s || !s->watcher) return Ok();
  if (on) {
    if (Status st = s->watcher->Start(*s->tasks); !st) return st;
  } else {
    s->watcher->Stop();
  }
  if (face.tray()) face.tray()->SyncWatcherState(on);
  return Ok();
}

constexpr Setting<bool> kWatcherSetting = {"WatcherToggle", "watcherEnabled", asGiven<bool>,
                                           &config::Config::WatcherEnabled, switchWatcher};

// Every setter of the settings record.
constexpr Setting<std::string> kTextSettings[] = {
    {"SetBackupRoot", "backupRoot", backupRoot, &config::Config::BackupRoot, makeBackupRoot},
    {"SetArchiveRoot", "archiveRoot", archiveRoot, &config::Config::ArchiveRoot},
    {"SetSteamGridDBKey", "steamGridDbKey", trimmed, &config::Config::SteamGridDBKey},
    {"SetLanguage", "language", asGiven<std::string>, &config::Config::Language},
    {"SetTheme", "theme", asGiven<std::string>, &config::Config::Theme},
    {"SkipUpdate", "skippedUpdateVersion", asGiven<std::string>, &config::Config::SkippedUpdateVer},
};
constexpr Setting<int64_t> kNumberSettings[] = {
    {"SetWatcherDebounceMinutes", "watcherDebounceMs", minutesToMs,
     &config::Config::WatcherDebounceMs},
    {"SetRetentionKeepN", "retentionKeepN", retention, &config::Config::RetentionKeepN},
};
constexpr Setting<bool> kFlagSettings[] = {
    {"SetAutoCheckUpdates", "autoCheckUpdates", asGiven<bool>, &config::Config::AutoCheckUpdates},
    kWatcherSetting,
};

// A row that sets several fields from the page's several values at once:
// `prepare` turns the values into what is stored (or refuses them, changing
// nothing) before the record's lock is taken, since it may wait on the
// network; `store` puts that into the record.
template <class V, class... A>
struct GroupSetting {
  const char* op;
  Result<V> (*prepare)(const Facilities& f, A... given);
  void (*store)(config::Config& c, const V& v);
};

// "tvWakeOnController", "tvWakeMac" and "tvWakeIp".
void storeTVWake(config::Config& c, const TVWakeSetting& v) {
  c.TVWakeOnController = v.enabled;
  c.TVWakeMAC = v.mac;
  c.TVWakeIP = v.ip;
}
constexpr GroupSetting<TVWakeSetting, bool, std::string, std::string> kTVWakeSetting = {
    "SetTVWake", prepareTVWake, storeTVWake};

// Changes the row's field under the record's lock and saves the record, then
// runs the row's follow-up.
template <class T>
Status apply(const Setting<T>& row, const Face& face, const Facilities& f,
             const std::shared_ptr<const Services>& s, T given) {
  T stored{};
  Status taken = f.cfg->Update([&](config::Config& c) -> Status {
    Result<T> v = row.check(s, c, std::move(given));
    if (!v) return Fail(v.error());
    stored = *v;
    c.*row.field = std::move(*v);
    return Ok();
  });
  if (!taken) return taken;
  if (Status st = config::Save(*f.machine(), *f.cfg); !st) return st;
  return row.then ? row.then(face, s, stored) : Ok();
}

template <class T>
OpFunc setter(const Setting<T>& row) {
  return [row](const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
               const Args& args) -> Result<json> {
    return args.With<T>(
        [&](T given) { return NoResult(apply(row, face, f, s, std::move(given))); });
  };
}

template <class V, class... A>
OpFunc setter(const GroupSetting<V, A...>& row) {
  return [row](const Facilities& f, const Args& args) -> Result<json> {
    return args.With<A...>([&](A... given) -> Result<json> {
      Result<V> v = row.prepare(f, std::move(given)...);
      if (!v) return Fail(v.error());
      f.cfg->Update([&](config::Config& c) { row.store(c, *v); });
      return NoResult(config::Save(*f.machine(), *f.cfg));
    });
  };
}

const BoundOps kSetters = [] {
  std::vector<std::pair<const char*, OpFunc>> rows;
  for (const auto& row : kTextSettings) rows.emplace_back(row.op, setter(row));
  for (const auto& row : kNumberSettings) rows.emplace_back(row.op, setter(row));
  for (const auto& row : kFlagSettings) rows.emplace_back(row.op, setter(row));
  rows.emplace_back(kTVWakeSetting.op, setter(kTVWakeSetting));
  return BoundOps(rows);
}();

const BoundOps kSettingsOps({
    {"GetConfig", [](const Facilities& f, const Args&) -> Result<json> { return GetConfig(f); }},
    {"IsWatcherEnabled",
     [](const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       return Answer(IsWatcherEnabled(s));
     }},
    {"IsControllerConnected",
     [](const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       return Answer(s && s->controller && s->controller->IsConnected());
     }},
    {"QuitApp",
     [](Face& face, const Args&) -> Result<json> {
       QuitApp(face);
       return NoResult();
     }},
    {"MinimizeSelf",
     [](const Face& face, const std::shared_ptr<const Services>& s, const Args&) -> Result<json> {
       MinimizeSelf(face, s);
       return NoResult();
     }},
    {"RestoreSelf",
     [](const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> {
       RestoreSelf(face, f, s);
       return NoResult();
     }},
});

}  // namespace

std::vector<SettingKey> SettingKeys() {
  std::vector<SettingKey> keys;
  for (const auto& row : kTextSettings) keys.push_back({row.op, row.key, SettingKey::Text});
  for (const auto& row : kNumberSettings) keys.push_back({row.op, row.key, SettingKey::Number});
  for (const auto& row : kFlagSettings) keys.push_back({row.op, row.key, SettingKey::Flag});
  return keys;
}

json GetConfig(const Facilities& f) {
  // The bytes of the settings file: the same keys and omissions, and no user
  // data folder (it never goes to the file).
  return json::parse(config::Encode(f.cfg->Snapshot()));
}

int64_t DebounceMsFromMinutes(int64_t minutes) {
  return std::clamp<int64_t>(minutes, 1, 1440) * 60000;
}

int64_t ClampRetention(int64_t n) { return std::clamp<int64_t>(n, 0, 1000); }

bool IsWatcherEnabled(const std::shared_ptr<const Services>& s) {
  return s && s->watcher && s->watcher->IsRunning();
}

Status WatcherToggle(const Face& face, const Facilities& f,
                     const std::shared_ptr<const Services>& s, bool on) {
  return apply(kWatcherSetting, face, f, s, on);
}

void QuitApp(Face& face) {
  auto c = face.ctx();
  if (!c) return;
  face.requestQuit();
  c->Quit();
}

void MinimizeSelf(const Face& face, const std::shared_ptr<const Services>& s) {
  pauseController(s.get(), true);
  if (auto c = face.ctx()) c->WindowMinimise();
}

void RestoreSelf(const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s) {
  auto c = face.ctx();
  if (!c) return;
  c->WindowUnminimise();
  c->WindowShow();
  c->WindowSetAlwaysOnTop(true);
  c->WindowSetAlwaysOnTop(false);
  if (f.shellMode && !f.display->pickSpanning.load()) (void)winutil::FitSelfToMonitor(*f.windows);
  pauseController(s.get(), false);
}

void toggleForegroundGame(const Face& face, const Facilities& f,
                          const std::shared_ptr<const Services>& s) {
  GameFocus& game = f.runs->game;
  if (!game.running()) return;
  if (game.inFront()) {
    winutil::HWND fg = winutil::ForegroundWindow(*f.windows);
    if (fg != 0 && fg != winutil::findSelf(*f.windows)) {
      game.setWindow(fg);
      winutil::MinimizeWindow(*f.windows, fg);
    }
    RestoreSelf(face, f, s);
    game.setInFront(false);
    return;
  }
  MinimizeSelf(face, s);
  winutil::HWND front = 0;
  if (s && s->run) {
    if (auto w = s->run->Window(); w && w->HWND != 0) front = w->HWND;
  }
  if (front == 0) front = game.window();
  if (front != 0) winutil::RestoreAndForeground(*f.windows, front);
  game.setInFront(true);
}

}  // namespace velmorant::app

// The bound update operations (CheckForUpdate, GetCachedUpdate, ApplyUpdate,
// RestartApp) and the background check; SkipUpdate and SetAutoCheckUpdates
// are rows of the settings table (app_settings.cpp).
#include "app/app_update.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/bound_ops.h"
#include "app/watchdog/restart_code.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/process/spawn.h"
#include "internal/sunshine/service.h"
#include "internal/updater/updater.h"
#include "internal/updatesplash/updatesplash.h"
#include "internal/util/task_group.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCheck = 8s;
constexpr auto kCheckEvery = 30min;
// How long a restart waits after answering the page before the process ends.
constexpr auto kExitDelay = 200ms;

Result<UpdateState*> needUpdater(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return (*s)->updates.get();
}

void recordCheck(App& app) {
  const Clock& clock = app.options().updateClock ? *app.options().updateClock : SystemClock();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
  app.cfg()->Update([now](config::Config& c) { c.LastUpdateCheckUnix = now; });
  (void)config::Save(*app.cfg());  // a lost check time only makes the next check sooner
}

void offer(App& app, UpdateState& st, const updater::UpdateInfo& info) {
  st.last.store(std::make_shared<const updater::UpdateInfo>(info));
  app.emit("update:available", updater::ToJSON(info));
}

// The executable a restart starts: the one recorded at start-up (or the
// test's), without a ".old" that a replacement could have left on it.
Result<std::string> restartTarget(const App& app) {
  std::string path = app.options().selfPath;
  if (path.empty()) {
    Result<std::string> self = updater::RunningPath();
    if (!self) return Fail(self.error());
    path = *self;
  }
  if (path.ends_with(".old")) path.resize(path.size() - 4);
  return path;
}

bool launchUpdateSplash(App& app, UpdateState* st, const std::string& path, bool shell) {
  std::string version;
  if (st) {
    if (auto last = st->last.load()) version = last->LatestVer;
  }
  const winutil::Box box = winutil::SelfRect(*app.windows());
  Status launched =
      (app.options().launchSplash ? app.options().launchSplash : updatesplash::Launch)(
          {.exe = path,
           .version = version,
           .shell = shell,
           .relaunch = !shell,
           .rect = {.left = box.X, .top = box.Y, .width = box.W, .height = box.H}});
  if (!launched) {
    logging::Warn("update splash", {{"err", launched.error()}});
    return false;
  }
  return true;
}

// The program at `path`, in a session of its own, two seconds from now: the
// old process is gone by the time the new one starts.
Status relaunchLater(const std::string& path) {
  Result<platform::Spawned> started =
      platform::Spawn({path}, {.detach = true, .delay = std::chrono::seconds(2)});
  if (!started) return Fail(Wrapf(started.error(), "start {}", path));
  return Ok();
}

// Ends the process `kExitDelay` after the call answered, without the
// framework's shut-down.
void exitSoon(App& app, int code) {
  auto exitFn = app.options().exitProcess;
  std::thread([exitFn, code] {
    std::this_thread::sleep_for(kExitDelay);
    if (exitFn) return exitFn(code);
    std::_Exit(code);
  }).detach();
}

Status restartApp(App& app) {
  // Without the services (the database did not open) nothing restarts.
  Result<UpdateState*> st = needUpdater(app);
  if (!st) return Fail(st.error());
  UpdateState* state = *st;
  if (app.shellMode()) {
    Result<std::string> path = restartTarget(app);
    if (path) launchUpdateSplash(app, state, *path, /*shell=*/true);
    logging::Info("RestartApp: exiting with restart sentinel for watchdog");
    exitSoon(app, watchdog::kRestartCode);
    return Ok();
  }
  Result<std::string> path = restartTarget(app);
  if (!path) return Fail(path.error());
  if (!launchUpdateSplash(app, state, *path, /*shell=*/false)) {
    if (Status started = relaunchLater(*path); !started) return started;
  }
  exitSoon(app, 0);
  return Ok();
}

Result<nlohmann::json> checkForUpdate(App& app) {
  Result<UpdateState*> st = needUpdater(app);
  if (!st) return Fail(st.error());
  auto s = app.services();
  return s->tasks->Run([&](const Context& ctx) -> Result<nlohmann::json> {
    Result<updater::UpdateInfo> info = (*st)->updater->Check(ctx);
    if (!info) return Fail(info.error());
    recordCheck(app);
    if (info->Available && app.ctx()) offer(app, **st, *info);
    return updater::ToJSON(*info);
  });
}

Status applyUpdate(App& app) {
  Result<UpdateState*> st = needUpdater(app);
  if (!st) return Fail(st.error());
  auto s = app.services();
  return s->tasks->Run([&](const Context& ctx) -> Status {
    std::shared_ptr<const updater::UpdateInfo> info = (*st)->last.load();
    if (!info || !info->Available || info->AssetURL.empty()) {
      Result<updater::UpdateInfo> fresh = (*st)->updater->Check(ctx);
      if (!fresh) return Fail(fresh.error());
      info = std::make_shared<const updater::UpdateInfo>(std::move(*fresh));
    }
    if (!info->Available) return Fail(Error("no update available"));
    if (Status applied = (*st)->updater->Apply(ctx, *info); !applied) return applied;
    app.cfg()->Update([](config::Config& c) { c.SkippedUpdateVer.clear(); });
    (void)config::Save(*app.cfg());  // the skip only hides an offer that is now installed
    return Ok();
  });
}

const BoundOps kUpdateOps({
    {"CheckForUpdate", [](App& app, const Args&) { return checkForUpdate(app); }},
    {"GetCachedUpdate",
     [](App& app, const Args&) -> Result<nlohmann::json> {
       Result<UpdateState*> st = needUpdater(app);
       if (!st) return Fail(st.error());
       auto last = (*st)->last.load();
       return last ? updater::ToJSON(*last) : nlohmann::json();
     }},
    {"ApplyUpdate", [](App& app, const Args&) { return NoResult(applyUpdate(app)); }},
    {"RestartApp", [](App& app, const Args&) { return NoResult(restartApp(app)); }},
});

}  // namespace

std::shared_ptr<UpdateState> newUpdateState(App& app) {
  auto st = std::make_shared<UpdateState>();
  st->loop = std::make_shared<util::TaskGroup>(app.options().updateClock);
  updater::Options o{.CurrentVersion = std::string(kAppVersion),
                     .ExePath = app.options().selfPath,
                     .clock = app.options().updateClock};
  if (app.options().releaseSources) o.sources = *app.options().releaseSources;
  st->updater = updater::New(std::move(o));
  return st;
}

void runUpdateCheck(App& app, UpdateState& st, const Context& ctx) {
  if (!app.ctx()) return;
  Result<updater::UpdateInfo> info = st.updater->Check(ctx);
  if (!info) {
    logging::Info("update check failed (non-fatal)", {{"err", info.error()}});
    return;
  }
  recordCheck(app);
  if (!info->Available) return;
  const std::string skipped = app.cfg()->Snapshot().SkippedUpdateVer;
  if (!skipped.empty() && skipped == info->LatestVer) {
    logging::Info("update available but skipped by user", {{"version", info->LatestVer}});
    return;
  }
  logging::Info("update available", {{"current", info->CurrentVer}, {"latest", info->LatestVer}});
  offer(app, st, *info);
}

void backgroundUpdateCheck(App& app, UpdateState& st, const Context& ctx) {
  auto checkBoth = [&] {
    runUpdateCheck(app, st, ctx);
    app.sunshine().CheckRelease(/*force=*/false);
  };
  if (!ctx.Sleep(kFirstCheck)) return;
  checkBoth();
  while (ctx.Sleep(kCheckEvery)) {
    if (app.cfg()->Snapshot().AutoCheckUpdates) checkBoth();
  }
}

void startBackgroundUpdateCheck(App& app, const Services& s) {
  if (!app.cfg()->Snapshot().AutoCheckUpdates) return;
  std::shared_ptr<UpdateState> st = s.updates;
  st->loop->Start([&app, st](const Context& ctx) { backgroundUpdateCheck(app, *st, ctx); });
}

}  // namespace velmorant::app

// The bound update operations (CheckForUpdate, GetCachedUpdate, ApplyUpdate,
// RestartApp) and the background check; SkipUpdate and SetAutoCheckUpdates
// are rows of the settings table (app_settings.cpp).
#include "app/app_update.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "app/version.h"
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

void recordCheck(const Facilities& f, const UpdateState& st) {
  const Clock& clock = st.host.clock ? *st.host.clock : SystemClock();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
  f.cfg->Update([now](config::Config& c) { c.LastUpdateCheckUnix = now; });
  (void)config::Save(*f.machine(), *f.cfg);  // a lost check time only makes the next check sooner
}

void offer(const Face& face, UpdateState& st, const updater::UpdateInfo& info) {
  st.last.store(std::make_shared<const updater::UpdateInfo>(info));
  face.emit("update:available", updater::ToJSON(info));
}

// The executable a restart starts: the one recorded at start-up (or the
// test's), without a ".old" that a replacement could have left on it.
Result<std::string> restartTarget(const UpdateState& st) {
  std::string path = st.host.selfPath;
  if (path.empty()) {
    Result<std::string> self = updater::RunningPath();
    if (!self) return Fail(self.error());
    path = *self;
  }
  if (path.ends_with(".old")) path.resize(path.size() - 4);
  return path;
}

bool launchUpdateSplash(const Facilities& f, const UpdateState& st, const std::string& path,
                        bool shell) {
  std::string version;
  if (auto last = st.last.load()) version = last->LatestVer;
  const winutil::Box box = winutil::SelfRect(*f.windows);
  Status launched = (st.host.launchSplash ? st.host.launchSplash : updatesplash::Launch)(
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
void exitSoon(const UpdateState& st, int code) {
  auto exitFn = st.host.exitProcess;
  std::thread([exitFn, code] {
    std::this_thread::sleep_for(kExitDelay);
    if (exitFn) return exitFn(code);
    std::_Exit(code);
  }).detach();
}

// Without the services (the database did not open) nothing restarts: the
// row fails first.
Status restartApp(const Services& s) {
  const UpdateState& state = *s.updates;
  if (s.shellMode) {
    Result<std::string> path = restartTarget(state);
    if (path) launchUpdateSplash(s, state, *path, /*shell=*/true);
    logging::Info("RestartApp: exiting with restart sentinel for watchdog");
    exitSoon(state, watchdog::kRestartCode);
    return Ok();
  }
  Result<std::string> path = restartTarget(state);
  if (!path) return Fail(path.error());
  if (!launchUpdateSplash(s, state, *path, /*shell=*/false)) {
    if (Status started = relaunchLater(*path); !started) return started;
  }
  exitSoon(state, 0);
  return Ok();
}

Result<nlohmann::json> checkForUpdate(const Face& face, const Services& s) {
  UpdateState& st = *s.updates;
  return s.tasks->Run([&](const Context& ctx) -> Result<nlohmann::json> {
    Result<updater::UpdateInfo> info = st.updater->Check(ctx);
    if (!info) return Fail(info.error());
    recordCheck(s, st);
    if (info->Available && face.ctx()) offer(face, st, *info);
    return updater::ToJSON(*info);
  });
}

Status applyUpdate(const Services& s) {
  UpdateState& st = *s.updates;
  return s.tasks->Run([&](const Context& ctx) -> Status {
    std::shared_ptr<const updater::UpdateInfo> info = st.last.load();
    if (!info || !info->Available || info->AssetURL.empty()) {
      Result<updater::UpdateInfo> fresh = st.updater->Check(ctx);
      if (!fresh) return Fail(fresh.error());
      info = std::make_shared<const updater::UpdateInfo>(std::move(*fresh));
    }
    if (!info->Available) return Fail(Error("no update available"));
    if (Status applied = st.updater->Apply(ctx, *info); !applied) return applied;
    s.cfg->Update([](config::Config& c) { c.SkippedUpdateVer.clear(); });
    (void)config::Save(*s.machine(), *s.cfg);  // the skip only hides an offer that is now installed
    return Ok();
  });
}

const BoundOps kUpdateOps({
    {"CheckForUpdate",
     [](const Face& face, const Services& s, const Args&) { return checkForUpdate(face, s); }},
    {"GetCachedUpdate",
     [](const Services& s, const Args&) -> Result<nlohmann::json> {
       auto last = s.updates->last.load();
       return last ? updater::ToJSON(*last) : nlohmann::json();
     }},
    {"ApplyUpdate", [](const Services& s, const Args&) { return NoResult(applyUpdate(s)); }},
    {"RestartApp", [](const Services& s, const Args&) { return NoResult(restartApp(s)); }},
});

}  // namespace

std::shared_ptr<UpdateState> newUpdateState(UpdateHost host) {
  auto st = std::make_shared<UpdateState>();
  st->loop = std::make_shared<util::TaskGroup>(host.clock);
  updater::Options o{
      .CurrentVersion = std::string(kAppVersion), .ExePath = host.selfPath, .clock = host.clock};
  if (host.releaseSources) o.sources = *host.releaseSources;
  st->updater = updater::New(std::move(o));
  st->host = std::move(host);
  return st;
}

void runUpdateCheck(const Face& face, const Facilities& f, UpdateState& st, const Context& ctx) {
  if (!face.ctx()) return;
  Result<updater::UpdateInfo> info = st.updater->Check(ctx);
  if (!info) {
    logging::Info("update check failed (non-fatal)", {{"err", info.error()}});
    return;
  }
  recordCheck(f, st);
  if (!info->Available) return;
  const std::string skipped = f.cfg->Snapshot().SkippedUpdateVer;
  if (!skipped.empty() && skipped == info->LatestVer) {
    logging::Info("update available but skipped by user", {{"version", info->LatestVer}});
    return;
  }
  logging::Info("update available", {{"current", info->CurrentVer}, {"latest", info->LatestVer}});
  offer(face, st, *info);
}

void backgroundUpdateCheck(const Face& face, const Facilities& f, UpdateState& st,
                           const Context& ctx) {
  auto checkBoth = [&] {
    runUpdateCheck(face, f, st, ctx);
    f.sunshine->get().CheckRelease(/*force=*/false);
  };
  if (!ctx.Sleep(kFirstCheck)) return;
  checkBoth();
  while (ctx.Sleep(kCheckEvery)) {
    if (f.cfg->Snapshot().AutoCheckUpdates) checkBoth();
  }
}

void startBackgroundUpdateCheck(const Face& face, const Services& s) {
  if (!s.cfg->Snapshot().AutoCheckUpdates) return;
  std::shared_ptr<UpdateState> st = s.updates;
  // The record is the published one, which lives as long as the object; the
  // loop stops before the services do.
  st->loop->Start(
      [&face, &s, st](const Context& ctx) { backgroundUpdateCheck(face, s, *st, ctx); });
}

}  // namespace velmorant::app

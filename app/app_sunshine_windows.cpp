// Bound operations of the streaming host: its status, the release check,
// installation and update, publishing and clearing the library, a new
// login, a restart, and the web API's login, clients, pairing and gamepad
// type; each job reports its lines on "sunshine:progress".
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_scan.h"
#include "app/app_sunshine.h"
#include "internal/controller/report.h"
#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/secrets/secrets.h"
#include "internal/sunshine/apps.h"
#include "internal/sunshine/backup.h"
#include "internal/sunshine/client.h"
#include "internal/sunshine/creds.h"
#include "internal/sunshine/host.h"
#include "internal/updater/updater.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

using nlohmann::json;
using nlohmann::ordered_json;
namespace sun = velmorant::sunshine;

SunState& App::sun() {
  std::lock_guard lock(sunMu_);
  if (!sun_) sun_ = std::make_shared<SunState>();
  return *sun_;
}

sun::HelperEnv sunshineEnv(App& app) {
  if (app.options().sunshine) return *app.options().sunshine;
  sun::HelperEnv env;
  env.layout = sun::Layout::FromEnv();
  if (Result<std::string> data = fs::HostPath(app.cfg()->Snapshot().UserDataDir);
      data && !data->empty())
    env.layout.dataDir = *data;
  return env;
}

namespace {

secrets::Vault* vault(App& app) {
  auto s = app.services();
  return s ? s->secrets.get() : nullptr;
}

// The program's context for a job: the application's task group when the
// services exist (so that the shut-down ends a request in flight), else none.
template <class F>
Status inTasks(App& app, F&& fn) {
  auto s = app.services();
  if (!s) return fn(Context::Background());
  return s->tasks->Run([&](const Context& ctx) -> Status { return fn(ctx); });
}

sun::ReleaseSource releaseSource(App& app) {
  config::Config c = app.cfg()->Snapshot();
  std::vector<std::string> refused;
  sun::ReleaseSource src = sun::SourceFromSettings(c.SunshineReleaseAPI, c.SunshineAsset, &refused);
  for (const std::string& name : refused)
    logging::Warn("sunshine: setting ignored", {{"setting", name}});
  if (const auto& env = app.options().sunshine; env && !env->releaseAPI.empty())
    src.api = env->releaseAPI;
  return src;
}

void sunshineEmit(App& app, const std::string& line) {
  if (app.ctx()) app.emit("sunshine:progress", json(line));
}

sun::Emit progress(App& app) {
  return [&app](const std::string& line) { sunshineEmit(app, line); };
}

void emitSunStatus(App& app) {
  if (app.ctx()) app.emit("sunshine:status", json(streamingStatus(app)));
}

void setSunBusy(App& app, bool on) {
  {
    std::lock_guard lock(app.sun().mu);
    app.sun().busyFlag = on;
  }
  emitSunStatus(app);
}

Result<sun::Creds> sunCreds(App& app) { return sun::LoadCreds(vault(app)); }

Status storeSunCreds(App& app, const std::string& user, const std::string& pass) {
  return sun::StoreCreds(vault(app), {user, pass});
}

void verifySunshineLogin(App& app, const sun::HelperEnv& env, const Context& ctx) {
  sun::VerifyLogin([&] { return sunCreds(app); },
                   [&](const sun::Creds& c) -> Result<void> {
                     Result<sun::Client> client = sun::Client::New(env.layout, c, ctx);
                     if (!client) return Fail(client.error());
                     return client->Check();
                   },
                   progress(app), *env.clock, ctx.stop());
}

std::string sunshineBackupDir(App& app, const std::string& tag) {
  const std::string root = app.cfg()->Snapshot().BackupRoot;
  const std::string host = fs::HostPath(root).value_or(root);
  return host + "/.sunshine/" + sun::backupFolderName(sunshineEnv(app).clock->NowUnix(), tag);
}

int installRank(const std::string& source) {
  static const std::pair<const char*, int> kRanks[] = {
      {"steam", 1}, {"epic", 2}, {"gog", 3}, {"ea", 4}, {"ubisoft", 5}, {"battlenet", 6}};
  for (const auto& [name, rank] : kRanks)
    if (source == name) return rank;
  return 50;
}

std::string hostPathOf(const std::string& winPath) { return fs::HostPath(winPath).value_or(""); }

// The library games to publish; fails when the library cannot be read (a
// sync must not replace the host's list with an empty one then).
Result<std::vector<sun::SyncGame>> sunshineGames(App& app) {
  Result<std::vector<domain::GameView>> list = ListGames(app);
  if (!list) {
    logging::Warn("sunshine: list games", {{"err", list.error().message()}});
    return Fail(list.error());
  }
  const std::string covers = app.cfg()->Snapshot().CoversDir();
  const std::string self = updater::RunningPath().value_or("");
  const std::string prefix = platform::Current()->Prefix();
  std::vector<sun::SyncGame> out;
  for (const domain::GameView& v : *list) {
    if (v.Game.Hidden || !v.Installations || v.Installations->empty()) continue;
    const domain::Installation* best = nullptr;
    for (const auto& inst : *v.Installations)
      if (!best || installRank(inst.Source) < installRank(best->Source)) best = &inst;
    sun::SyncGame g;
    g.Name = v.Game.Name;
    g.GameID = v.Game.ID;
    g.NotifyExe = self;
    g.Source = best->Source;
    g.LaunchURI = best->LaunchURI;
    g.WinePrefix = prefix;
    if (!best->ExePath.empty() && !strutil::HasSuffix(best->ExePath, domain::NoExeSentinel)) {
      g.Exe = hostPathOf(best->ExePath);
      g.WorkingDir = g.Exe.empty() ? "" : hostfs::Dir(g.Exe);
    }
    if (g.Exe.empty() && g.LaunchURI.empty()) continue;
    if (!v.Game.CoverPath.empty()) {
      std::string cover = hostPathOf(covers + "\\" + v.Game.CoverPath);
      if (!cover.empty() && hostfs::IsRegularFile(cover)) g.CoverAbsPath = cover;
    }
    out.push_back(std::move(g));
  }
  return out;
}

// The guard's steps, for the jobs that take the lock themselves.
struct Guard {
  App& app;
  std::unique_lock<std::mutex> lock;
  explicit Guard(App& a) : app(a), lock(a.sun().busy, std::try_to_lock) {
    if (lock) setSunBusy(app, true);
  }
  ~Guard() {
    if (lock) {
      setSunBusy(app, false);
      lock.unlock();
    }
  }
};

const Error kBusy = Error("операция с Sunshine уже выполняется");

Status installSunshine(App& app) {
  Guard g(app);
  if (!g.lock) return Fail(kBusy);
  const sun::HelperEnv env = sunshineEnv(app);
  sun::Emit emit = progress(app);
  return inTasks(app, [&](const Context& ctx) -> Status {
    emit("Проверяю последний релиз Sunshine…");
    Result<sun::Release> rel = sun::LatestRelease(ctx, releaseSource(app));
    if (!rel) return Fail(Wrap(rel.error(), "не удалось узнать последний релиз"));
    {
      std::lock_guard lock(app.sun().mu);
      app.sun().latest = *rel;
      app.sun().checkedAt = env.clock->NowUnix();
      app.sun().checkErr.clear();
    }
    const std::string installed = sun::installedVersion(env.layout);
    sun::ApplyRequest req;
    std::optional<sun::Creds> fresh;
    if (!installed.empty()) {
      if (!sun::VersionGreater(rel->Version, installed))
        return Fail(Errorf("уже стоит последняя версия ({})", installed));
      emit(fmt::format("Обновление {} → {}", installed, rel->Version));
      req.backupTo = sunshineBackupDir(app, "pre-update-" + installed);
    } else {
      Result<std::vector<sun::SyncGame>> games = sunshineGames(app);
      if (!games) return Fail(games.error());
      req.games = *games;
      if (sun::ConfigExists(env.layout)) {
        emit(fmt::format(
            "Установка Sunshine {} поверх оставшегося конфига — логин и устройства сохраню",
            rel->Version));
        req.backupTo = sunshineBackupDir(app, "pre-install");
      } else {
        emit(fmt::format("Чистая установка Sunshine {}", rel->Version));
        auto [user, pass] = sun::NewCreds();
        if (Status st = storeSunCreds(app, user, pass); !st)
          return Fail(Wrap(st.error(), "не удалось сохранить логин в хранилище"));
        req.creds = sun::Creds{user, pass};
      }
    }
    Result<std::string> pkg = sun::Download(ctx, env.layout, *rel, emit);
    if (!pkg) return Fail(pkg.error());
    req.package = *pkg;
    req.packageSHA256 = rel->SHA256;
    if (Status st = sun::Apply(env, emit, req); !st) return st;
    verifySunshineLogin(app, env, ctx);
    return Ok();
  });
}

Status resetCredentials(App& app) {
  Guard g(app);
  if (!g.lock) return Fail(kBusy);
  const sun::HelperEnv env = sunshineEnv(app);
  if (sun::installedVersion(env.layout).empty() && !sun::findSunshineExe(env.layout))
    return Fail(Error("Sunshine не установлен"));
  auto [user, pass] = sun::NewCreds();
  sun::ApplyRequest req{.backupTo = sunshineBackupDir(app, "pre-reset-login"),
                        .creds = sun::Creds{user, pass}};
  return inTasks(app, [&](const Context& ctx) -> Status {
    // The new login is kept only once the host has it: a dismissed prompt
    // or a failed helper leaves the old, working login in the vault.
    if (Status st = sun::Apply(env, progress(app), req); !st) return st;
    if (Status st = storeSunCreds(app, user, pass); !st) return st;
    verifySunshineLogin(app, env, ctx);
    return Ok();
  });
}

Status restartSunshine(App& app) {
  const sun::HelperEnv env = sunshineEnv(app);
  if (!sun::Detect(env.layout).Installed) return Fail(Error("Sunshine не установлен"));
  return inTasks(app, [&](const Context& ctx) -> Status {
    if (Status st = sun::Apply(env, progress(app), {}); !st) return st;
    verifySunshineLogin(app, env, ctx);
    return Ok();
  });
}

Status syncOrClear(App& app, bool clear) {
  const sun::HelperEnv env = sunshineEnv(app);
  std::vector<sun::SyncGame> games;
  if (!clear) {
    Result<std::vector<sun::SyncGame>> list = sunshineGames(app);
    if (!list) return Fail(list.error());
    games = *list;
  }
  const std::string backup = sunshineBackupDir(app, clear ? "pre-clear" : "pre-sync");
  if (!sun::Detect(env.layout).Installed) return Fail(Error("Sunshine не обнаружен"));
  return sun::Apply(env, progress(app), {.backupTo = backup, .games = games, .clearCovers = clear});
}

Result<sun::Client> sunClient(App& app, const Context& ctx) {
  Result<sun::Creds> c = sunCreds(app);
  if (!c) return Fail(Error("Velmorant не знает логин Sunshine — введи его или сбрось"));
  return sun::Client::New(sunshineEnv(app).layout, *c, ctx);
}

// Runs `fn` with a client from the stored login, in the application's tasks.
template <class F>
Result<json> withClient(App& app, F&& fn) {
  Result<json> out = json();
  Status st = inTasks(app, [&](const Context& ctx) -> Status {
    Result<sun::Client> c = sunClient(app, ctx);
    if (!c) return Fail(c.error());
    out = fn(*c);
    return out ? Ok() : Fail(out.error());
  });
  if (!st) return Fail(st.error());
  return out;
}

bool fourDigits(const std::string& pin) {
  return pin.size() == 4 && pin.find_first_not_of("0123456789") == std::string::npos;
}

Status setGamepad(App& app, const std::string& type) {
  return withSunshineOp(app, [&]() -> Status {
    const sun::HelperEnv env = sunshineEnv(app);
    return inTasks(app, [&](const Context& ctx) -> Status {
      Result<sun::Client> c = sunClient(app, ctx);
      if (!c) return Fail(c.error());
      Result<sun::GamepadMode> mode = c->Gamepad();
      if (!mode) return Fail(mode.error());
      bool allowed = false;
      for (const auto& o : mode->Options) allowed = allowed || (o.Name == type && o.Enabled);
      if (!allowed)
        return Fail(Errorf("тип геймпада {} недоступен на этом ПК", strutil::Quote(type)));
      sunshineEmit(app, "Сохраняю sunshine.conf и переключаю тип геймпада на " + type + "…");
      if (Result<void> r = c->SetGamepad(type, sunshineBackupDir(app, "pre-gamepad")); !r)
        return Fail(r.error());
      sunshineEmit(app, "Sunshine перезапускается…");
      verifySunshineLogin(app, env, ctx);
      return Ok();
    });
  });
}

Result<json> answerStatus(App& app) { return json(streamingStatus(app)); }

const BoundOps kOps({
    {"GetStreamingStatus", [](App& app, const Args&) { return answerStatus(app); }},
    {"CheckSunshineUpdate",
     [](App& app, const Args&) {
       checkSunshineRelease(app, true);
       return answerStatus(app);
     }},
    {"GetSunshineStatus",
     [](App& app, const Args&) -> Result<json> {
       return Answer(sun::Detect(sunshineEnv(app).layout));
     }},
    {"InstallSunshine", [](App& app, const Args&) { return NoResult(installSunshine(app)); }},
    {"SunshineResetCredentials",
     [](App& app, const Args&) { return NoResult(resetCredentials(app)); }},
    {"SunshineRestart",
     [](App& app, const Args&) {
       return NoResult(withSunshineOp(app, [&] { return restartSunshine(app); }));
     }},
    {"SunshineSync",
     [](App& app, const Args&) {
       return NoResult(withSunshineOp(app, [&] { return syncOrClear(app, false); }));
     }},
    {"SunshineClear",
     [](App& app, const Args&) {
       return NoResult(withSunshineOp(app, [&] { return syncOrClear(app, true); }));
     }},
    {"SunshineSetCredentials",
     [](App& app, const Args& args) {
       return args.With<std::string, std::string>(
           [&](std::string user, const std::string& pass) -> Result<json> {
             user = strutil::TrimSpace(user);
             if (user.empty() || pass.empty()) return Fail(Error("нужны логин и пароль"));
             const sun::HelperEnv env = sunshineEnv(app);
             sun::ForgetPinnedCert(env.layout);
             Status st = inTasks(app, [&](const Context& ctx) -> Status {
               Result<sun::Client> c = sun::Client::New(env.layout, {user, pass}, ctx);
               if (!c) return Fail(c.error());
               if (Result<void> r = c->Check(); !r) return Fail(r.error());
               return storeSunCreds(app, user, pass);
             });
             if (!st) return Fail(st.error());
             emitSunStatus(app);
             return NoResult();
           });
     }},
    {"SunshineRevealCredentials",
     [](App& app, const Args&) -> Result<json> {
       Result<sun::Creds> c = sunCreds(app);
       if (!c) return Fail(c.error());
       return Answer(*c);
     }},
    {"SunshineClients",
     [](App& app, const Args&) {
       return withClient(app, [](const sun::Client& c) -> Result<json> {
         auto list = c.Clients();
         if (!list) return Fail(list.error());
         return Answer(*list);
       });
     }},
    {"SunshinePendingPairings",
     [](App& app, const Args&) {
       return withClient(app, [](const sun::Client& c) -> Result<json> {
         auto list = c.Pending();
         if (!list) return Fail(list.error());
         if (list->second) return Answer(std::vector<sun::PendingPairing>{{"", "Moonlight", ""}});
         return Answer(list->first);
       });
     }},
    {"SunshinePair",
     [](App& app, const Args& args) {
       return args.With<std::string, std::string, std::string>(
           [&](const std::string& id, const std::string& rawPin,
               const std::string& rawName) -> Result<json> {
             const std::string pin = strutil::TrimSpace(rawPin);
             if (!fourDigits(pin)) return Fail(Error("PIN — 4 цифры"));
             std::string name = strutil::TrimSpace(rawName);
             if (name.empty()) name = "Moonlight";
             return withClient(app, [&](const sun::Client& c) -> Result<json> {
               return NoResult(c.Pair(id, pin, name));
             });
           });
     }},
    {"SunshineUnpair",
     [](App& app, const Args& args) {
       return args.With<std::string>([&](const std::string& uuid) {
         return withClient(
             app, [&](const sun::Client& c) -> Result<json> { return NoResult(c.Unpair(uuid)); });
       });
     }},
    {"SunshineOpenWebUI",
     [](App& app, const Args&) -> Result<json> {
       if (app.ctx())
         (void)browse(app, fmt::format("https://localhost:{}",
                                       sun::WebPort(sunshineEnv(app).layout)));  // fire and forget
       return NoResult();
     }},
    {"GetSunshineGamepad",
     [](App& app, const Args&) {
       return withClient(app, [](const sun::Client& c) -> Result<json> {
         auto m = c.Gamepad();
         if (!m) return Fail(m.error());
         return Answer(*m);
       });
     }},
    {"SetSunshineGamepad",
     [](App& app, const Args& args) {
       return args.With<std::string>(
           [&](const std::string& type) { return NoResult(setGamepad(app, type)); });
     }},
});

}  // namespace

Status withSunshineOp(App& app, const std::function<Status()>& job) {
  Guard g(app);
  if (!g.lock) return Fail(kBusy);
  return job();
}

void checkSunshineRelease(App& app, bool force) {
  const sun::HelperEnv env = sunshineEnv(app);
  {
    std::lock_guard lock(app.sun().mu);
    const int64_t at = app.sun().checkedAt;
    const bool fresh = at != 0 && env.clock->NowUnix() - at < 6 * 3600;
    if (fresh && !force) return;
  }
  Result<sun::Release> rel = Fail(Error("the program is shutting down"));
  (void)inTasks(app, [&](const Context& ctx) -> Status {
    rel = sun::LatestRelease(ctx, releaseSource(app));
    return Ok();
  });
  {
    std::lock_guard lock(app.sun().mu);
    app.sun().checkedAt = env.clock->NowUnix();
    if (rel) {
      app.sun().latest = *rel;
      app.sun().checkErr.clear();
    } else {
      app.sun().checkErr = rel.error().message();
    }
  }
  if (!rel)
    logging::Info("sunshine release check failed (non-fatal)", {{"err", rel.error().message()}});
  emitSunStatus(app);
}

ordered_json streamingStatus(App& app) {
  const sun::HelperEnv env = sunshineEnv(app);
  const sun::Status st = sun::Detect(env.layout);
  const std::string version = sun::installedVersion(env.layout);
  bool running = false;
  if (st.Installed) {
    auto svc = env.services ? env.services() : service::UserManager::Open();
    if (svc) running = (*svc)->ActiveState(sun::kUnit).value_or("") == "active";
    if (!svc || !running) running = running || !service::OwnProcesses(sun::kExeName).empty();
  }
  ordered_json j;
  j["installed"] = st.Installed;
  j["version"] = version;
  j["serviceRunning"] = running;
  j["webUrl"] = st.Installed ? fmt::format("https://localhost:{}", sun::WebPort(env.layout)) : "";
  j["appsPath"] = st.AppsPath;
  j["managed"] = st.Managed;
  const bool hasCreds = static_cast<bool>(sunCreds(app));
  const bool configExists = sun::ConfigExists(env.layout);
  std::lock_guard lock(app.sun().mu);
  const auto& latest = app.sun().latest;
  j["latest"] = latest ? latest->Version : "";
  j["updateAvailable"] =
      latest && st.Installed && !version.empty() && sun::VersionGreater(latest->Version, version);
  j["releaseUrl"] = latest ? latest->PageURL : "";
  j["checkedAt"] = app.sun().checkedAt;
  if (!app.sun().checkErr.empty()) j["checkError"] = app.sun().checkErr;
  j["hasCreds"] = hasCreds;
  j["configExists"] = configExists;
  j["busy"] = app.sun().busyFlag;
  return j;
}

controller::RepairHooks sunshineRepairHooks(App& app) {
  controller::RepairHooks h;
  h.guard = [&app](const std::function<Status()>& f) { return withSunshineOp(app, f); };
  h.hostInstalled = [&app] { return sun::Detect(sunshineEnv(app).layout).Installed; };
  h.apply = [&app](const controller::PadApplyRequest& r,
                   const std::function<void(const std::string&)>& emit) {
    return Status(sun::Apply(sunshineEnv(app), emit, {.rebuild = r.rebuildDevice}));
  };
  return h;
}

}  // namespace velmorant::app

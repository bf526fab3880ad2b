/*
 * Turns requests about the streaming host into helper runs and web client calls. Jobs under the
 * guard pass through Exclusive, which admits one at a time and sends the status around it. Most
 * then build an ApplyRequest with the backup folder, games, login or package and hand it to Apply;
 * the gamepad switch goes through the host's web client instead. Jobs that may have restarted the
 * host or changed its login finish with verifyLogin. The cached release check and the busy flag
 * share mu_, which is let go before an event is sent because building the status record takes it
 * again.
 */
#include "internal/sunshine/service.h"

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/service/service.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/sunshine/backup.h"
#include "internal/sunshine/host.h"
#include "internal/updater/updater.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::sunshine {

using nlohmann::json;
using nlohmann::ordered_json;

std::vector<SyncGame> GamesToPublish(const std::vector<domain::GameView>& library,
                                     const PublishPlaces& places) {
  std::vector<SyncGame> out;
  for (const domain::GameView& v : library) {
    if (v.Game.Hidden || !v.Installations || v.Installations->empty()) continue;
    // The check above guarantees a non-empty list, and the pointer leads into `v`, so it is good
    // for this round of the loop only.
    const domain::Installation* best = launcher::PickInstallation(*v.Installations, "");
    SyncGame g;
    g.Name = v.Game.Name;
    g.GameID = v.Game.ID;
    g.NotifyExe = places.self;
    g.Source = best->Source;
    g.WinePrefix = places.prefix;
    std::string exe;
    // `exe` stays empty both for the marker and for a path with no host form; the road is then
    // chosen from the launch address alone.
    if (!best->ExePath.empty() && !strutil::HasSuffix(best->ExePath, domain::NoExeSentinel))
      exe = places.hostPath(best->ExePath);
    // The host has no handler table to ask: an address counts as known, as
    // the desktop's opener is what the host hands it to.
    switch (launcher::RoadOf(*best, !exe.empty(), !best->LaunchURI.empty())) {
      // Both kinds of client start the game by its address; the flag only decides whether Wine or
      // the desktop opens it.
      case launcher::Road::PrefixClient:
        g.UriViaWine = true;
        [[fallthrough]];
      case launcher::Road::NativeClient:
      case launcher::Road::Handler:
        g.LaunchURI = best->LaunchURI;
        break;
      case launcher::Road::Program:
        g.Exe = exe;
        g.WorkingDir = hostfs::Dir(exe);
        // Calling an empty std::function throws, hence the test first. `Exe` keeps the host path
        // in either case, and the Windows form is added only for a Windows program.
        if (places.windowsProgram && places.windowsProgram(exe))
          g.WindowsExe = winpath::Clean(best->ExePath);
        break;
      case launcher::Road::None:
        // This continues the outer loop, so the half-filled entry is dropped and never reaches the
        // list.
        continue;
    }
    if (!v.Game.CoverPath.empty()) {
      // The covers folder is a Windows path, so the name is joined with a backslash before the
      // whole is mapped to the host. A missing file leaves the cover empty and the game is still
      // published.
      std::string cover = places.hostPath(places.coversDir + "\\" + v.Game.CoverPath);
      if (!cover.empty() && hostfs::IsRegularFile(cover)) g.CoverAbsPath = cover;
    }
    out.push_back(std::move(g));
  }
  return out;
}

namespace {

std::string hostPathOf(const std::string& winPath) { return fs::HostPath(winPath).value_or(""); }

}  // namespace

Service::Service(Deps d) : d_(std::move(d)) {}

// Without an injected machine this is built anew on every call, so a changed data folder setting
// takes effect with the next job. A folder that has no host path, or an empty one, leaves the
// layout's own data folder in place.
HelperEnv Service::Env() const {
  if (d_.env) return *d_.env;
  HelperEnv env;
  env.layout = Layout::FromEnv();
  if (Result<std::string> data = fs::HostPath(d_.cfg->Snapshot().UserDataDir);
      data && !data->empty())
    env.layout.dataDir = *data;
  return env;
}

bool Service::Installed() const { return Detect(Env().layout).Installed; }

std::string Service::WebURL() const {
  return fmt::format("https://localhost:{}", WebPort(Env().layout));
}

// The local shared_ptr keeps the group alive while `fn` runs. Callers pass lambdas that capture
// their locals by reference and read the results afterwards, so this must not return before `fn`
// has ended.
Result<void> Service::inTasks(const std::function<Result<void>(const Context&)>& fn) const {
  std::shared_ptr<util::TaskGroup> tasks = d_.tasks ? d_.tasks() : nullptr;
  if (!tasks) return fn(Context::Background());
  return tasks->Run([&](const Context& ctx) -> Result<void> { return fn(ctx); });
}

std::shared_ptr<secrets::Vault> Service::vault() const { return d_.vault ? d_.vault() : nullptr; }

ReleaseSource Service::releaseSource() const {
  config::Config c = d_.cfg->Snapshot();
  std::vector<std::string> refused;
  ReleaseSource src = SourceFromSettings(c.SunshineReleaseAPI, c.SunshineAsset, &refused);
  for (const std::string& name : refused)
    logging::Warn("sunshine: setting ignored", {{"setting", name}});
  // Applied last, so the injected machine's address wins over both the setting and the default.
  if (d_.env && !d_.env->releaseAPI.empty()) src.api = d_.env->releaseAPI;
  return src;
}

void Service::line(const std::string& text) const {
  // The payload closure refers to `text` by reference, so it has to be called before emit returns,
  // not kept for later.
  if (d_.emit) d_.emit("sunshine:progress", [&] { return json(text); });
}

// The returned function holds `this` and must not outlive the service.
Emit Service::progress() const {
  return [this](const std::string& text) { line(text); };
}

void Service::sendStatus() const {
  if (d_.emit) d_.emit("sunshine:status", [&] { return json(StatusRecord()); });
}

// The inner scope ends the lock before sendStatus, since StatusRecord locks mu_ itself and the
// mutex is not recursive; holding it here would deadlock.
void Service::setBusy(bool on) {
  {
    std::lock_guard lock(mu_);
    busyFlag_ = on;
  }
  sendStatus();
}

Result<Creds> Service::Login() const { return LoadCreds(vault().get()); }

// Gives VerifyLogin a way to read the login and a way to try it, so the vault is read when the
// check runs and the client is built from what the job left behind. Nothing is returned: a job
// that got this far succeeds whatever the check finds. The context's stop lets a shut-down end it.
void Service::verifyLogin(const HelperEnv& env, const Context& ctx) const {
  VerifyLogin([&] { return Login(); },
              [&](const Creds& c) -> Result<void> {
                Result<Client> client = Client::New(env.layout, c, ctx);
                if (!client) return Fail(client.error());
                return client->Check();
              },
              progress(), *env.clock, ctx.stop());
}

std::string Service::backupDir(const std::string& tag) const {
  const std::string root = d_.cfg->Snapshot().BackupRoot;
  // A root that has no host form is used as it was written.
  const std::string host = fs::HostPath(root).value_or(root);
  return host + "/.sunshine/" + backupFolderName(Env().clock->NowUnix(), tag);
}

// Fails when the library cannot be read: a sync must not replace the host's
// list with an empty one then.
Result<std::vector<SyncGame>> Service::games() const {
  Result<std::vector<domain::GameView>> list = d_.library();
  if (!list) {
    logging::Warn("sunshine: list games", {{"err", list.error().message()}});
    return Fail(list.error());
  }
  return GamesToPublish(*list, {.coversDir = d_.cfg->Snapshot().CoversDir(),
                                .self = updater::RunningPath().value_or(""),
                                .prefix = d_.machine()->Prefix(),
                                .hostPath = hostPathOf,
                                .windowsProgram = platform::IsWindowsProgram});
}

Result<void> Service::Exclusive(const std::function<Result<void>()>& job) {
  // A second caller is refused at once instead of queueing, and before setBusy, so a refusal sends
  // no status. A job must not call Exclusive itself: the mutex is not recursive.
  std::unique_lock lock(busy_, std::try_to_lock);
  if (!lock) return Fail(ErrBusy);
  setBusy(true);
  Result<void> r = job();
  setBusy(false);
  return r;
}

Result<void> Service::Install() {
  return Exclusive([&] { return install(); });
}

// Chooses between three requests. An installed host gets a backup and the package only; a leftover
// configuration without a host gets a backup and the library, its login untouched; a clean machine
// gets the library and a new login. The package is downloaded after that choice, so a failure up
// to there has not changed the host.
Result<void> Service::install() {
  const HelperEnv env = Env();
  Emit emit = progress();
  return inTasks([&](const Context& ctx) -> Result<void> {
    emit("Проверяю последний релиз Sunshine…");
    Result<Release> rel = LatestRelease(ctx, releaseSource());
    if (!rel) return Fail(Wrap(rel.error(), "не удалось узнать последний релиз"));
    {
      std::lock_guard lock(mu_);
      // Fills the same cache as CheckRelease, so the status after the job shows this release and
      // the six-hour window starts again. A failed lookup has returned above and leaves the cache
      // as it was.
      latest_ = *rel;
      checkedAt_ = env.clock->NowUnix();
      checkErr_.clear();
    }
    const std::string installed = installedVersion(env.layout);
    ApplyRequest req;
    if (!installed.empty()) {
      // Not greater covers equal and older alike: with 0.24.1 installed and 0.24.0 published the
      // job ends here, so it never downgrades.
      if (!VersionGreater(rel->Version, installed))
        return Fail(Errorf("уже стоит последняя версия ({})", installed));
      emit(fmt::format("Обновление {} → {}", installed, rel->Version));
      req.backupTo = backupDir("pre-update-" + installed);
    } else {
      // Read before the download, so an unreadable library ends the job before a package is
      // fetched.
      Result<std::vector<SyncGame>> list = games();
      if (!list) return Fail(list.error());
      req.games = *list;
      if (ConfigExists(env.layout)) {
        emit(fmt::format(
            "Установка Sunshine {} поверх оставшегося конфига — логин и устройства сохраню",
            rel->Version));
        req.backupTo = backupDir("pre-install");
      } else {
        emit(fmt::format("Чистая установка Sunshine {}", rel->Version));
        auto [user, pass] = NewCreds();
        // Stored before the host gets it, the reverse of resetLogin: there is no working login to
        // lose here, and a vault that cannot keep the new one stops the install before the host is
        // given a login nobody knows.
        if (Result<void> st = StoreCreds(vault().get(), {user, pass}); !st)
          return Fail(Wrap(st.error(), "не удалось сохранить логин в хранилище"));
        req.creds = Creds{user, pass};
      }
    }
    Result<std::string> pkg = Download(ctx, env.layout, *rel, emit);
    if (!pkg) return Fail(pkg.error());
    req.package = *pkg;
    req.packageSHA256 = rel->SHA256;
    req.packageSize = PackageBound(*rel);
    if (Result<void> st = Apply(env, emit, req); !st) return st;
    verifyLogin(env, ctx);
    return Ok();
  });
}

Result<void> Service::ResetLogin() {
  return Exclusive([&] { return resetLogin(); });
}

Result<void> Service::resetLogin() {
  const HelperEnv env = Env();
  // Either sign is enough: a known package version or the executable being found.
  if (installedVersion(env.layout).empty() && !findSunshineExe(env.layout))
    return Fail(Error("Sunshine не установлен"));
  auto [user, pass] = NewCreds();
  ApplyRequest req{.backupTo = backupDir("pre-reset-login"), .creds = Creds{user, pass}};
  return inTasks([&](const Context& ctx) -> Result<void> {
    // The new login is kept only once the host has it: a dismissed prompt
    // or a failed helper leaves the old, working login in the vault.
    if (Result<void> st = Apply(env, progress(), req); !st) return st;
    if (Result<void> st = StoreCreds(vault().get(), {user, pass}); !st) return st;
    verifyLogin(env, ctx);
    return Ok();
  });
}

Result<void> Service::Restart() {
  return Exclusive([&]() -> Result<void> {
    const HelperEnv env = Env();
    if (!Detect(env.layout).Installed) return Fail(Error("Sunshine не установлен"));
    return inTasks([&](const Context& ctx) -> Result<void> {
      // A request with no field set asks for the restart alone.
      if (Result<void> st = Apply(env, progress(), {}); !st) return st;
      verifyLogin(env, ctx);
      return Ok();
    });
  });
}

Result<void> Service::Sync() {
  return Exclusive([&] { return syncOrClear(false); });
}

Result<void> Service::Clear() {
  return Exclusive([&] { return syncOrClear(true); });
}

// Clearing is a sync with an empty list plus the removal of covers. The library is read first, so
// its failure is reported even when the host is not installed either.
Result<void> Service::syncOrClear(bool clear) {
  const HelperEnv env = Env();
  std::vector<SyncGame> list;
  if (!clear) {
    Result<std::vector<SyncGame>> got = games();
    if (!got) return Fail(got.error());
    list = *got;
  }
  const std::string backup = backupDir(clear ? "pre-clear" : "pre-sync");
  if (!Detect(env.layout).Installed) return Fail(Error("Sunshine не обнаружен"));
  return Apply(env, progress(), {.backupTo = backup, .games = list, .clearCovers = clear});
}

// Runs outside the guard, so it is not refused while a job is running, and its lines go to the
// caller's `emit` instead of the progress event.
Result<void> Service::Rebuild(const std::string& deviceID,
                              const std::function<void(const std::string&)>& emit) {
  return Apply(Env(), emit, {.rebuild = deviceID});
}

Result<Client> Service::client(const Context& ctx) const {
  Result<Creds> c = Login();
  if (!c) return Fail(Error("Velmorant не знает логин Sunshine — введи его или сбрось"));
  return Client::New(Env().layout, *c, ctx);
}

Result<json> Service::WithClient(const std::function<Result<json>(const Client&)>& fn) {
  // Starts as a null value that is replaced when `fn` runs. If no client can be made or the group
  // is stopped, `st` carries the failure, so that null is never returned as an answer.
  Result<json> out = json();
  Result<void> st = inTasks([&](const Context& ctx) -> Result<void> {
    Result<Client> c = client(ctx);
    if (!c) return Fail(c.error());
    out = fn(*c);
    return out ? Ok() : Fail(out.error());
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<void> Service::SetGamepad(const std::string& type) {
  return Exclusive([&]() -> Result<void> {
    const HelperEnv env = Env();
    return inTasks([&](const Context& ctx) -> Result<void> {
      Result<Client> c = client(ctx);
      if (!c) return Fail(c.error());
      Result<GamepadMode> mode = c->Gamepad();
      if (!mode) return Fail(mode.error());
      bool allowed = false;
      // The name must match and the option must be enabled; one that the host lists as disabled is
      // refused just like an unknown one.
      for (const auto& o : mode->Options) allowed = allowed || (o.Name == type && o.Enabled);
      if (!allowed)
        return Fail(Errorf("тип геймпада {} недоступен на этом ПК", strutil::Quote(type)));
      line("Сохраняю sunshine.conf и переключаю тип геймпада на " + type + "…");
      if (Result<void> r = c->SetGamepad(type, backupDir("pre-gamepad")); !r)
        return Fail(r.error());
      line("Sunshine перезапускается…");
      verifyLogin(env, ctx);
      return Ok();
    });
  });
}

Result<void> Service::SetLogin(const std::string& user, const std::string& pass) {
  const HelperEnv env = Env();
  ForgetPinnedCert(env.layout);
  Result<void> st = inTasks([&](const Context& ctx) -> Result<void> {
    Result<Client> c = Client::New(env.layout, {user, pass}, ctx);
    if (!c) return Fail(c.error());
    if (Result<void> r = c->Check(); !r) return Fail(r.error());
    // Reached only after the host accepted the login, so a mistyped one leaves the stored login as
    // it was.
    return StoreCreds(vault().get(), {user, pass});
  });
  if (!st) return Fail(st.error());
  sendStatus();
  return Ok();
}

void Service::CheckRelease(bool force) {
  const HelperEnv env = Env();
  {
    std::lock_guard lock(mu_);
    // A zero time means no check has run yet. After a check at second 1000, calls up to 22599
    // count as fresh and 22600 asks again. The lock ends with this block, so it is not held during
    // the request.
    const bool fresh = checkedAt_ != 0 && env.clock->NowUnix() - checkedAt_ < 6 * 3600;
    if (fresh && !force) return;
  }
  Result<Release> rel = Fail(Error("the program is shutting down"));
  (void)inTasks([&](const Context& ctx) -> Result<void> {  // a stopped group leaves the error above
    rel = LatestRelease(ctx, releaseSource());
    return Ok();
  });
  {
    std::lock_guard lock(mu_);
    // A failed check is stamped too, so it is not repeated for six hours unless forced. The last
    // release found stays in `latest_` beside the error.
    checkedAt_ = env.clock->NowUnix();
    if (rel) {
      latest_ = *rel;
      checkErr_.clear();
    } else {
      checkErr_ = rel.error().message();
    }
  }
  if (!rel)
    logging::Info("sunshine release check failed (non-fatal)", {{"err", rel.error().message()}});
  sendStatus();
}

ordered_json Service::StatusRecord() const {
  const HelperEnv env = Env();
  const Status st = Detect(env.layout);
  const std::string version = installedVersion(env.layout);
  bool running = false;
  if (st.Installed) {
    auto svc = env.services ? env.services() : service::UserManager::Open();
    if (svc) running = (*svc)->ActiveState(kUnit).value_or("") == "active";
    // Without a reachable service manager, or with the unit not active, a running process of the
    // host still counts, which covers a host started outside its unit.
    if (!svc || !running) running = running || !service::OwnProcesses(kExeName).empty();
  }
  ordered_json j;
  j["installed"] = st.Installed;
  j["version"] = version;
  j["serviceRunning"] = running;
  j["webUrl"] = st.Installed ? fmt::format("https://localhost:{}", WebPort(env.layout)) : "";
  j["appsPath"] = st.AppsPath;
  j["managed"] = st.Managed;
  // Login and configuration are looked up before the lock is taken, so mu_ covers only the copying
  // of the fields it protects.
  const bool hasCreds = static_cast<bool>(Login());
  const bool configExists = ConfigExists(env.layout);
  std::lock_guard lock(mu_);
  j["latest"] = latest_ ? latest_->Version : "";
  j["updateAvailable"] =
      latest_ && st.Installed && !version.empty() && VersionGreater(latest_->Version, version);
  j["releaseUrl"] = latest_ ? latest_->PageURL : "";
  j["checkedAt"] = checkedAt_;
  if (!checkErr_.empty()) j["checkError"] = checkErr_;
  j["hasCreds"] = hasCreds;
  j["configExists"] = configExists;
  j["busy"] = busyFlag_;
  return j;
}

}  // namespace velmorant::sunshine

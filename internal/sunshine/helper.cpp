#include "internal/sunshine/helper.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/platform/process/process.h"
#include "internal/platform/process/spawn.h"
#include "internal/sunshine/backup.h"
#include "internal/updater/updater.h"
#include "internal/util/jsonin.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr int kExitElevation = 6;
const char* kElevationPrefix = "эскалация отклонена/не удалась: ";

// The path recorded at start: after an applied update the kernel names the
// running image "<path> (deleted)", and the new program is at <path>.
std::string selfOf(const HelperEnv& env) {
  return env.self.empty() ? updater::RunningPath().value_or("") : env.self;
}

// "10m0s", "1m30s", "30s": how the helper's messages write a time-out.
std::string goDuration(std::chrono::seconds d) {
  int64_t s = d.count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

bool validRequest(const json& req) {
  if (!req.is_object()) return false;
  for (const char* k :
       {"backupTo", "msi", "msiSha256", "msiLog", "apps", "covers", "rebuild", "certOut", "log"})
    if (req.contains(k) && !req[k].is_string() && !req[k].is_null()) return false;
  if (req.contains("msiSize") && !req["msiSize"].is_null() &&
      !(req["msiSize"].is_number_integer() && req["msiSize"].get<int64_t>() > 0))
    return false;
  for (const char* k : {"clearCovers", "restart"})
    if (req.contains(k) && !req[k].is_boolean() && !req[k].is_null()) return false;
  if (req.contains("creds") && !req["creds"].is_null()) {
    const json& c = req["creds"];
    if (!c.is_object()) return false;
    for (const char* k : {"user", "pass"})
      if (c.contains(k) && !c[k].is_string()) return false;
  }
  return !util::StringField(req, "log").empty();
}

// The log the parent tails: each line is on the disk before the next step.
class HelperLog {
 public:
  Result<void> Create(const std::string& path) {
    Result<hostfs::Writer> out = hostfs::Writer::Append(path, 0600);
    if (!out) return Fail(out.error());
    out_.emplace(std::move(*out));
    return {};
  }
  void Line(const std::string& text) {
    // A lost log line must not change the helper's outcome.
    if (!out_ || !out_->Write(text + "\n")) return;
    (void)out_->Sync();
  }

 private:
  std::optional<hostfs::Writer> out_;
};

// An error of a step, and whether it is the elevation's refusal.
struct StepError {
  Error err;
  bool elevation = false;
};
using StepResult = std::expected<void, StepError>;
std::unexpected<StepError> stepFail(Error e, bool elevation = false) {
  return std::unexpected<StepError>(StepError{std::move(e), elevation});
}

// Whether the elevator's exit code means the user or polkit said no.
std::optional<std::string> elevationRefusal(int code) {
  if (code == 126) return "pkexec: the authentication dialog was dismissed (126)";
  if (code == 127) return "pkexec: not authorised, or no authentication agent (127)";
  return std::nullopt;
}

// Runs `<elevator> <self> <mode> args...`; the elevation's own refusal is
// an elevation error.
Result<service::RunResult> runElevated(const HelperEnv& env, const std::string& mode,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout, bool* refused) {
  // Already root: the step runs directly.
  const bool viaElevator =
      !env.elevator.empty() && !(env.directWhenRoot && platform::EffectiveUserID() == 0);
  std::vector<std::string> argv = viaElevator ? env.elevator : std::vector<std::string>{};
  argv.push_back(selfOf(env));
  argv.push_back(mode);
  argv.insert(argv.end(), args.begin(), args.end());
  Result<service::RunResult> r = service::Run(argv, "", timeout, *env.clock);
  if (!r) {
    *refused = true;
    return Fail(Error(kElevationPrefix + r.error().message()));
  }
  if (viaElevator) {
    if (auto why = elevationRefusal(r->exitCode)) {
      *refused = true;
      return Fail(Error(kElevationPrefix + *why));
    }
  }
  return r;
}

bool inState(const std::string& state, bool wantRunning) {
  if (wantRunning) return state == "active";
  return state == "inactive" || state == "failed" || state.empty();
}

// Waits for the unit's state; when running is wanted, starts it whenever it
// is seen stopped.
Result<void> waitState(service::Services& svc, const HelperEnv& env, bool running,
                       std::chrono::seconds timeout) {
  const auto deadline = env.clock->Steady() + timeout;
  while (env.clock->Steady() < deadline) {
    Result<std::string> state = svc.ActiveState(kUnit);
    if (state && inState(*state, running)) return {};
    if (state && running && inState(*state, false))
      (void)svc.Start(kUnit);  // tried again next round
    if (!env.clock->SleepFor({}, std::chrono::seconds(1))) break;
  }
  return Fail(Errorf("служба {} не перешла в нужное состояние за {}", kUnit, goDuration(timeout)));
}

std::unique_ptr<service::Services> openServices(const HelperEnv& env) {
  auto s = env.services ? env.services() : service::UserManager::Open();
  return s ? std::move(*s) : nullptr;
}

// Without a user manager (or without the unit) the host runs as this
// user's plain process: ended by name and started again detached.
void endLeftovers(const HelperEnv& env) {
  if (env.endLeftovers) return env.endLeftovers();
  (void)service::EndOwnProcesses(kExeName, *env.clock, std::chrono::seconds(2));
}

Result<void> restartPlain(const HelperEnv& env) {
  endLeftovers(env);
  auto exe = findSunshineExe(env.layout);
  if (!exe) return Fail(Errorf("служба {} не найдена: исполняемый файл Sunshine не найден", kUnit));
  return service::StartDetached({*exe});
}

Result<void> restartHost(const HelperEnv& env) {
  std::unique_ptr<service::Services> svc = openServices(env);
  if (!svc) return restartPlain(env);
  (void)svc->Stop(kUnit);  // a unit that is not running is fine
  (void)waitState(*svc, env, false, std::chrono::seconds(30));
  endLeftovers(env);
  if (!svc->Start(kUnit)) return restartPlain(env);  // no such unit: a plain process
  return waitState(*svc, env, true, std::chrono::seconds(60));
}

Result<void> startHost(const HelperEnv& env, std::chrono::seconds timeout) {
  std::unique_ptr<service::Services> svc = openServices(env);
  if (!svc || !svc->Start(kUnit)) return restartPlain(env);
  return waitState(*svc, env, true, timeout);
}

size_t copyCovers(const std::string& from, const std::string& to) {
  size_t n = 0;
  for (const hostfs::Entry& e : hostfs::List(from).value_or(std::vector<hostfs::Entry>{})) {
    const std::string& name = e.name;
    if (!name.starts_with("vt_") || !name.ends_with(".png") ||
        !hostfs::IsRegularFile(from + "/" + name))
      continue;
    if (hostfs::CopyFile(from + "/" + name, to + "/" + name)) ++n;
  }
  return n;
}

size_t clearCovers(const std::string& dir) {
  size_t n = 0;
  for (const hostfs::Entry& e : hostfs::List(dir).value_or(std::vector<hostfs::Entry>{})) {
    if (!e.name.starts_with("vt_") || !e.name.ends_with(".png")) continue;
    ++n;
    (void)hostfs::Remove(dir + "/" + e.name);
  }
  return n;
}

void logOutput(HelperLog& log, const std::string& output) {
  for (const std::string& line : strutil::Split(output, "\n")) {
    std::string t = strutil::TrimSpace(line);
    if (!t.empty()) log.Line("  " + t);
  }
}

StepResult runSteps(const json& req, const HelperEnv& env, HelperLog& log) {
  const Layout& l = env.layout;
  const std::string rebuild = util::StringField(req, "rebuild"),
                    backupTo = util::StringField(req, "backupTo"),
                    pkg = util::StringField(req, "msi"), apps = util::StringField(req, "apps");
  const bool login = req.contains("creds") && req["creds"].is_object();
  const bool restart = req.contains("restart") && req["restart"] == true;
  const int total =
      !rebuild.empty() + !backupTo.empty() + !pkg.empty() + login + !apps.empty() + restart;
  int step = 0;
  auto header = [&](const std::string& title) {
    log.Line(fmt::format("[{}/{}] {}", ++step, total, title));
  };

  if (!rebuild.empty()) {
    header("Пересобираю устройство " + rebuild);
    bool refused = false;
    Result<service::RunResult> r =
        runElevated(env, "--rebuild-pad", {rebuild}, std::chrono::minutes(2), &refused);
    if (!r) return stepFail(r.error(), refused);
    logOutput(log, r->output);
    if (r->exitCode != 0)
      return stepFail(Errorf("--rebuild-pad {}: exit status {}", rebuild, r->exitCode));
  }
  if (!backupTo.empty()) {
    header("Бэкап конфига Sunshine → " + backupTo);
    Result<int> n = backupConfig(l, backupTo);
    if (!n) return stepFail(Wrap(n.error(), "бэкап конфига не удался, ничего не меняю"));
    log.Line(*n > 0 ? fmt::format("  сохранено и проверено файлов: {} ✅", *n)
                    : "  конфига ещё нет — бэкапить нечего");
  }
  if (!pkg.empty()) {
    header("Устанавливаю Sunshine (пакет Debian, apt-get через polkit)…");
    const std::string installLog = util::StringField(req, "msiLog");
    const auto timeout = std::chrono::minutes(10);
    bool refused = false;
    const std::string size = req.contains("msiSize") && req["msiSize"].is_number_integer()
                                 ? std::to_string(req["msiSize"].get<int64_t>())
                                 : "0";
    Result<service::RunResult> r =
        runElevated(env, "--sunshine-install", {pkg, util::StringField(req, "msiSha256"), size},
                    timeout, &refused);
    if (r && !installLog.empty()) (void)hostfs::WriteFileAtomic(installLog, r->output, 0600);
    if (!r) return stepFail(r.error(), refused);
    if (r->timedOut)
      return stepFail(Errorf(
          "установщик Sunshine не завершился за {} — скорее всего, завис его собственный скрипт "
          "настройки; проверь процессы apt-get / dpkg и лог {}",
          goDuration(timeout), installLog));
    if (r->exitCode == 3)
      return stepFail(Error("уже идёт другая установка пакетов (dpkg занят) — повтори позже"));
    if (r->exitCode == 4)
      return stepFail(
          Error("пакет Sunshine изменился после проверки (sha256 не совпал) — ничего не ставлю"));
    if (r->exitCode != 0)
      return stepFail(
          Errorf("установка пакета завершилась с кодом {} (лог: {})", r->exitCode, installLog));
    if (Result<void> up = startHost(env, std::chrono::seconds(90)); !up)
      return stepFail(up.error());
    log.Line(fmt::format("  служба {} запущена", kUnit));
  }
  const std::string exe = findSunshineExe(l).value_or("/usr/bin/sunshine");
  if (login) {
    header("Задаю логин веб-панели…");
    const std::string user = util::StringField(req["creds"], "user");
    Result<service::RunResult> r =
        service::Run({exe, "--creds", user, util::StringField(req["creds"], "pass")},
                     hostfs::Dir(exe), std::chrono::minutes(1), *env.clock);
    if (!r)
      return stepFail(
          Errorf("sunshine --creds не подтвердил смену логина ({})", r.error().message()));
    if (r->exitCode != 0 || r->timedOut)
      return stepFail(
          Errorf("sunshine --creds не подтвердил смену логина (exit status {})", r->exitCode));
    if (!strutil::Contains(r->output, "credentials have been created"))
      return stepFail(Error("sunshine --creds не подтвердил смену логина"));
    log.Line("  логин " + strutil::Quote(user) + " задан");
  }
  if (!apps.empty()) {
    header("Записываю apps.json и обложки…");
    const std::string target = resolveAppsPath(l);
    if (Result<void> made = hostfs::MkdirAll(hostfs::Dir(target)); !made)
      return stepFail(made.error());
    // Written beside the live file and renamed over it: the host never reads
    // half a list.
    if (Result<void> c = hostfs::CopyFile(apps, target); !c)
      return stepFail(Wrap(c.error(), "apps.json"));
    const std::string covers = hostCoversDir(l);
    (void)hostfs::MkdirAll(covers);
    if (req.contains("clearCovers") && req["clearCovers"] == true)
      log.Line(fmt::format("  наших обложек удалено: {}", clearCovers(covers)));
    if (const std::string from = util::StringField(req, "covers"); !from.empty())
      log.Line(fmt::format("  обложек скопировано: {}", copyCovers(from, covers)));
  }
  if (restart) {
    header("Перезапускаю службу…");
    if (Result<void> r = restartHost(env); !r) return stepFail(r.error());
    log.Line(fmt::format("  служба {} запущена", kUnit));
  }
  if (const std::string certOut = util::StringField(req, "certOut"); !certOut.empty()) {
    // Only the pin file is ever written, whatever the request names.
    Result<void> c = certOut == pinPath(l)
                         ? hostfs::CopyFile(l.configDir + "/credentials/cacert.pem", certOut, 0600)
                         : Result<void>(Fail(Error("not the pinned-certificate file")));
    if (!c) log.Line("  не удалось экспортировать сертификат Sunshine: " + c.error().message());
  }
  return {};
}

struct Removed {
  std::vector<std::string> paths;
  ~Removed() {
    for (const auto& p : paths) (void)hostfs::Remove(p);
  }
};

}  // namespace

std::string requestJSON(const ordered_json& req) { return req.dump(2) + "\n"; }

int64_t tailLog(const std::string& path, int64_t offset, const Emit& emit) {
  Result<std::string> text = hostfs::ReadFile(path, 64 << 20);
  if (!text || static_cast<int64_t>(text->size()) <= offset) return offset;
  std::string_view fresh = std::string_view(*text).substr(static_cast<size_t>(offset));
  size_t last = fresh.rfind('\n');
  if (last == std::string_view::npos) return offset;
  for (const std::string& raw : strutil::Split(fresh.substr(0, last), "\n")) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (strutil::TrimSpace(line).empty()) continue;
    if (emit) emit(line);
  }
  return offset + static_cast<int64_t>(last) + 1;
}

Result<void> Apply(const HelperEnv& env, const Emit& emit, const ApplyRequest& in) {
  const Layout& l = env.layout;
  const bool restart = in.rebuild.empty() || !in.package.empty() || in.creds || in.games;
  const std::string logPath = DataPath(l, "sunshine-helper.log");
  Removed cleanup;

  ordered_json req = ordered_json::object();
  if (!in.backupTo.empty()) req["backupTo"] = in.backupTo;
  if (!in.package.empty()) {
    req["msi"] = in.package;
    req["msiSha256"] = in.packageSHA256;
    req["msiSize"] = in.packageSize > 0 ? in.packageSize : PackageBound(Release{});
    req["msiLog"] = DataPath(l, "sunshine-msiexec.log");
  }
  if (in.creds) req["creds"] = *in.creds;
  if (in.games) {
    Result<StagedApps> staged = buildApps(l, *in.games, emit);
    if (!staged) return Fail(staged.error());
    const std::string stagedPath = DataPath(l, "sunshine-apps.staged.json");
    cleanup.paths.push_back(stagedPath);
    if (Result<void> w = hostfs::WriteFileAtomic(stagedPath, staged->bytes, 0600); !w)
      return Fail(w.error());
    req["apps"] = stagedPath;
    req["covers"] = staged->artDir;
    if (in.clearCovers) req["clearCovers"] = true;
  }
  if (!in.rebuild.empty()) req["rebuild"] = in.rebuild;
  req["restart"] = restart;
  if (restart) req["certOut"] = pinPath(l);
  req["log"] = logPath;

  (void)hostfs::Remove(logPath);
  const std::string reqPath = DataPath(l, "sunshine-helper.req.json");
  cleanup.paths.push_back(reqPath);
  // It may hold a password: a fresh file of this user's only, never through a
  // link someone left in its place.
  Result<hostfs::Writer> reqFile = hostfs::Writer::CreateExclusive(reqPath, 0600);
  if (!reqFile) return Fail(reqFile.error());
  if (Result<void> w = reqFile->Write(requestJSON(req)); !w) return Fail(w.error());
  if (Result<void> w = reqFile->Sync(); !w) return Fail(w.error());
  if (Result<void> w = reqFile->Close(); !w) return Fail(w.error());

  const std::string self = selfOf(env);
  if (self.empty()) return Fail(Error("own executable not found"));
  // Only the package and the pad rebuild run as root (through the elevator).
  if ((!in.package.empty() || !in.rebuild.empty()) && emit)
    emit("Нужны права администратора — подтверди запрос polkit…");

  Result<platform::Spawned> helper =
      platform::Spawn({self, "--sunshine-helper", reqPath}, {.nullInput = true});
  if (!helper) return Fail(Wrap(helper.error(), "start helper"));

  int64_t offset = 0;
  std::string last;
  Emit relay = [&](const std::string& line) {
    last = line;
    if (emit) emit(line);
  };
  std::optional<platform::SpawnExit> end;
  while (!(end = helper->Poll())) {
    // Real time: the helper is another process, whatever clock the caller's
    // own waits follow.
    (void)SystemClock().SleepFor({}, std::chrono::milliseconds(300));
    offset = tailLog(logPath, offset, relay);
  }
  offset = tailLog(logPath, offset, relay);
  const int code = end->signalled ? -1 : end->code;
  if (code == kExitElevation) {
    const std::string failed = "ОШИБКА: ";
    const std::string prefix = failed + kElevationPrefix;
    return Fail(Error(last.starts_with(prefix) ? last.substr(failed.size())
                                               : std::string(kElevationPrefix) + last));
  }
  if (code != 0) return Fail(Errorf("помощник завершился с кодом {} (см. лог)", code));
  return {};
}

int RunHelper(const std::vector<std::string>& args, const HelperEnv& env) {
  if (args.empty()) return 2;
  Result<std::string> text = hostfs::ReadFile(args[0], 1 << 20);
  (void)hostfs::Remove(args[0]);  // it may hold a password: gone whatever happens next
  if (!text) return 3;
  Result<json> req = util::ParseJson(*text);
  if (!req || !validRequest(*req)) return 4;
  HelperLog log;
  if (!log.Create(util::StringField(*req, "log"))) return 5;
  StepResult r = runSteps(*req, env, log);
  if (!r) {
    log.Line("ОШИБКА: " + r.error().err.message());
    return r.error().elevation ? kExitElevation : 1;
  }
  log.Line("Готово ✅");
  return 0;
}

namespace {

// The root step works only inside its own folder in env.installTemp: made by
// it, owned by root and closed to everyone else, so no other user can put a
// folder, a link or the lock there.
constexpr std::string_view kWorkFolder = "velmorant-install.d";
constexpr std::string_view kInstallFolder = "velmorant-install-";

// Removes the temporary folders of install steps that were killed. The
// caller holds the install lock, so no step is using one; only folders of
// the step's own name and owner are removed, through descriptors.
void removeKilledInstallFolders(const std::string& work) {
  auto entries = hostfs::List(work);
  if (!entries) return;
  for (const hostfs::Entry& e : *entries) {
    const std::string path = work + "/" + e.name;
    if (e.kind != hostfs::Kind::Dir || !e.name.starts_with(kInstallFolder) ||
        hostfs::FolderOwner(path) != platform::EffectiveUserID())
      continue;
    (void)hostfs::RemoveAll(path);  // a folder that stays is tried again next time
  }
}

// Whether `folder` (links resolved) is a downloads folder of the calling
// user's program: the layout's own (a step that was not elevated), or a
// folder ".../velmorant/downloads" inside that user's home that the user
// owns. Another user's folder of that name is never one.
bool callersDownloads(const std::string& folder, const HelperEnv& env) {
  Result<std::string> own = hostfs::RealPath(env.layout.dataDir + "/downloads");
  if (own && folder == *own) return true;
  const int64_t uid = platform::RequestingUserID();
  const std::string home = platform::HomeOf(uid);
  if (home.empty()) return false;
  Result<std::string> realHome = hostfs::RealPath(home);
  return realHome && *realHome != "/" && folder.starts_with(*realHome + "/") &&
         folder.ends_with("/velmorant/downloads") && hostfs::FolderOwner(folder) == uid;
}

// Copies the package, refused when it is larger than the release announced:
// a file that already is, before a byte is copied; one that grows while it
// is read, at the first byte past the size.
int copyPackage(const std::string& source, const std::string& copy, uint64_t announced) {
  Result<void> c = hostfs::CopyFile(source, copy, 0600, hostfs::Links::Refuse, announced);
  if (c) return 0;
  if (Is(c.error(), hostfs::ErrTooLarge)) {
    std::fputs("install: the package is larger than its release announced\n", stdout);
    return 4;
  }
  // The source refused (missing, a link, not a plain file), or the copy
  // could not be written.
  if (c.error().message().starts_with("open " + source + ":"))
    std::fputs("install: the package is not a regular file\n", stdout);
  return 5;
}

}  // namespace

int RunInstall(const std::vector<std::string>& args, const HelperEnv& env) {
  if (args.size() != 3) return 2;
  const std::string& pkg = args[0];
  const std::string& sha = args[1];
  const std::optional<uint64_t> size = strutil::ParseUint<uint64_t>(args[2]);
  const std::string base = hostfs::Base(pkg);
  if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos || !size ||
      *size == 0 || !base.ends_with(".deb") || base.starts_with('-') ||
      base.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") !=
          std::string::npos) {
    std::fputs("install: bad arguments\n", stdout);
    return 2;
  }
  // Only a package the calling user's program downloaded, judged on its
  // folder with the links resolved.
  Result<std::string> folder = hostfs::RealPath(hostfs::Dir(pkg));
  if (!folder || !callersDownloads(*folder, env)) {
    std::fputs("install: the package is not in the downloads folder\n", stdout);
    return 2;
  }
  Result<std::string> work =
      hostfs::PrivateFolder(env.installTemp + "/" + std::string(kWorkFolder));
  if (!work) {
    std::printf("install: %s\n", work.error().message().c_str());
    return 5;
  }
  // Held until the step ends: while it is held no other step runs, so any
  // folder of a step is a killed step's. Without it (another step runs, or
  // the lock cannot be made) nothing is removed.
  auto hold = instancemsg::FolderLock::Take(*work, "velmorant-install");
  if (hold) removeKilledInstallFolders(*work);
  // The package comes from a folder the user can write: it is read once,
  // without following a link, into a folder only this (root) process owns,
  // and the copy is what gets checked and installed.
  Result<std::string> made = hostfs::MakeTempDir(*work + "/" + std::string(kInstallFolder));
  if (!made) return 5;
  const std::string dir = *made;
  auto drop = [&] { (void)hostfs::RemoveAll(dir); };
  const std::string copy = dir + "/" + base;
  if (int code = copyPackage(*folder + "/" + base, copy, *size); code != 0) {
    drop();
    return code;
  }
  Result<std::string> got = hostfs::FileSHA256(copy);
  if (!got || *got != sha) {
    drop();
    std::fputs("install: the package does not match its digest\n", stdout);
    return 4;
  }
  Result<service::RunResult> r = service::Run({env.aptGet, "install", "-y", "./" + base}, dir,
                                              std::chrono::minutes(10), *env.clock);
  drop();
  if (!r) {
    std::printf("install: %s\n", r.error().message().c_str());
    return 1;
  }
  std::fputs(r->output.c_str(), stdout);
  if (r->exitCode == 0) return 0;
  if (strutil::Contains(r->output, "Could not get lock") ||
      strutil::Contains(r->output, "dpkg frontend lock") ||
      strutil::Contains(r->output, "is another process using it"))
    return 3;
  return 1;
}

}  // namespace velmorant::sunshine

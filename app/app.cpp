#include "app/app.h"

#include <climits>
#include <cmath>
#include <map>

#include "app/app_cleanup_windows.h"
#include "app/app_gamepads.h"
#include "app/app_playtime.h"
#include "app/app_run.h"
#include "app/app_scan.h"
#include "app/app_settings.h"
#include "app/app_stores.h"
#include "app/app_switch.h"
#include "app/entry.h"
#include "internal/backup/engine.h"
#include "internal/gamerun/monitor.h"
#include "internal/hotkey/hotkey.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"
#include "internal/playtime/playtime.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/service.h"
#include "internal/tray/tray.h"
#include "internal/util/jsonin.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"

namespace velmorant::app {
namespace {

// A row of the table: exactly one of the two is set.
struct OpRow {
  OpFunc tree;
  OpTextFunc text;
};

std::map<std::string, OpRow>& Table() {
  static std::map<std::string, OpRow> table;
  return table;
}

// The object's own operations. Startup and Shutdown are the framework's
// hooks; from the page they do nothing (Startup has already run, and the
// database must not close under a running window).
const BoundOps kOps({
    {"Startup", [](App&, const Args&) -> Result<nlohmann::json> { return nullptr; }},
    {"Shutdown", [](App&, const Args&) -> Result<nlohmann::json> { return nullptr; }},
    {"Context",
     [](App& app, const Args&) -> Result<nlohmann::json> {
       return app.ctx() ? nlohmann::json::object() : nlohmann::json();
     }},
});

}  // namespace

App::App(std::shared_ptr<config::Config> c, Options o) : cfg_(std::move(c)), opts_(std::move(o)) {
  if (!opts_.launcher) opts_.launcher = desktop::SystemLauncher();
}

Result<std::shared_ptr<const Services>> App::need() const {
  auto s = services();
  if (!s) return Fail(ErrDBNotOpen);
  return s;
}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  if (auto c = ctx()) c->EmitEvent(name, payload);
}

namespace {

// The start-up reconcile of the backup root with the database: logged, and
// "reconcile:done" only when it imported snapshots or removed dead rows.
void startupReconcile(App& app, const Services& s, const Context& ctx) {
  Result<backup::ReconcileResult> r = s.bk->Reconcile(ctx);
  if (!r) {
    logging::Warn("startup reconcile", {{"err", r.error()}});
    return;
  }
  logging::Info("startup reconcile done", {{"scanned", r->ScannedManifests},
                                           {"imported", r->ImportedSnaps},
                                           {"alreadyKnown", r->AlreadyKnown},
                                           {"createdGames", r->CreatedGames},
                                           {"createdLocations", r->CreatedLocations},
                                           {"orphanZips", r->OrphanZips},
                                           {"orphanManifests", r->OrphanManifests},
                                           {"deadSnapshots", r->DeadSnapshots}});
  if (r->ImportedSnaps > 0 || r->DeadSnapshots > 0)
    app.emit("reconcile:done", nlohmann::json(backup::ToJSON(*r)));
}

}  // namespace

void App::Startup(webview::Context& c) {
  if (started_.exchange(true)) return;
  ctx_.store(c.shared_from_this());

  const std::string dbPath = cfg_->Snapshot().DBPath();
  Result<std::unique_ptr<sqlite::Store>> store = [&]() -> Result<std::unique_ptr<sqlite::Store>> {
    Result<std::string> host = fs::HostPath(dbPath);
    if (!host) return Fail(host.error());
    return sqlite::Store::Open(*host);
  }();
  if (!store) {
    logging::Err("open db", {{"err", store.error()}});
    return;
  }

  // The services, in order, each over the same store; the record is
  // published once all exist. A new service is built here and stopped at
  // its place in Shutdown.
  auto s = std::make_shared<Services>();
  s->db = std::shared_ptr<sqlite::Store>(std::move(*store));
  s->tasks = std::make_shared<util::TaskGroup>();
  meta::Endpoints art;
  if (!opts_.steamImagesHost.empty()) art.steamImages = opts_.steamImagesHost;
  if (!opts_.steamGridDBHost.empty()) art.steamGridDB = opts_.steamGridDBHost;
  s->meta = std::make_shared<meta::Service>(cfg_, s->db.get(), std::move(art));
  s->match = std::make_shared<match::Service>(s->db.get());
  s->bk = std::make_shared<backup::Engine>(*cfg_, *s->db, [c = cfg_] { return config::Save(*c); });
  s->launch = std::make_shared<launcher::Service>(*s->db);
  s->run = std::make_shared<gamerun::Monitor>(runEmit(*this));
  s->watch = std::make_shared<watcher::Service>(
      *cfg_, *s->db, *s->bk,
      watcher::Options{.runState = activeGameOf(s->run), .open = opts_.watcherOpen});
  s->playtime = std::make_shared<playtime::Service>(s->db.get(), playtimeEmit(*this));
  if (shellModeFromEnv())
    s->hotkey = std::make_shared<hotkey::Service>([this] { toggleForegroundGame(*this); });
  s->secrets = secrets::Vault::Open(cfg_->Snapshot().UserDataDir);
  s->stores = newStoreService(*this, *s);
  s->sw = newSwitchDevices(*this);
  s->swWatch = std::make_shared<util::TaskGroup>();
  s->controller = newController(*this);
  s->padLoop = std::make_shared<util::TaskGroup>();
  RecoverStorageJobs(*s, cfg_->Snapshot());
  services_.store(s);
  startSwitchWatch(*this);
  // Started once published: a session start adopts the game through them.
  s->playtime->Start(*s->tasks);

  cleanupOldExe();
  startHotkey(*this);
  if (cfg_->Snapshot().WatcherEnabled) {
    if (Status st = s->watch->Start(*s->tasks); !st)
      logging::Warn("watcher start", {{"err", st.error()}});
  }
  // Background tasks: each ends with the group's context.
  s->tasks->Start([this, s](const Context& ctx) {
    startupReconcile(*this, *s, ctx);
    startupTasksDone_.count_down();
  });
  startController(*s);
  logging::Info("startup complete", {{"version", kAppVersion}});
}

void App::WaitStartupTasks() {
  if (services()) startupTasksDone_.wait();
}

void App::Shutdown() {
  if (!started_.load() || stopped_.exchange(true)) return;
  auto s = services();
  // Each step only when its service exists; the database closes last, after
  // every thread that could use it has ended.
  if (s && s->hotkey) s->hotkey->Stop();
  if (s) stopController(*s);
  if (s) s->watch->Stop();
  if (tray_) tray_->Quit();
  if (s) {
    s->playtime->Stop();
    s->run->Join();
    s->swWatch->Stop();
    s->stores->Stop();
    s->tasks->Stop();
    if (Status st = s->db->Close(); !st) logging::Warn("close db", {{"err", st.error()}});
  }
}

Result<nlohmann::json> CallBound(App& app, const std::string& name, const nlohmann::json& args) {
  auto it = Table().find(name);
  if (it == Table().end()) return Fail(Errorf("unknown operation: {}", name));
  const OpRow& row = it->second;
  if (row.tree) return row.tree(app, Args(it->first, args));
  auto text = row.text(app, Args(it->first, args));
  if (!text) return Fail(text.error());
  auto parsed = util::ParseJson(text->text);
  if (!parsed) return Fail(Wrapf(parsed.error(), "{}", name));
  return parsed;
}

Status Args::read(size_t i, std::string& v) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  if (a.is_null()) {
    v.clear();
    return Ok();
  }
  if (!a.is_string()) return Fail(Errorf("{}: argument {}: expected text", op_, i + 1));
  v = a.get_ref<const std::string&>();
  return Ok();
}

Status Args::read(size_t i, int64_t& v) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  if (a.is_null()) {
    v = 0;
    return Ok();
  }
  if (a.is_number_integer()) {
    v = a.get<int64_t>();
    if (a.is_number_unsigned() && a.get<uint64_t>() > uint64_t(INT64_MAX)) v = INT64_MAX;
    return Ok();
  }
  // A number with a fraction is cut to its whole part, as before.
  if (a.is_number_float()) {
    const double d = a.get<double>();
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) {
      v = static_cast<int64_t>(d);
      return Ok();
    }
  }
  return Fail(Errorf("{}: argument {}: expected whole number", op_, i + 1));
}

Status Args::read(size_t i, bool& v) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  if (a.is_null()) {
    v = false;
    return Ok();
  }
  if (!a.is_boolean()) return Fail(Errorf("{}: argument {}: expected true or false", op_, i + 1));
  v = a.get<bool>();
  return Ok();
}

Result<std::string> Args::Text(size_t i) const {
  std::string v;
  if (Status st = read(i, v); !st) return Fail(st.error());
  return v;
}

Result<int64_t> Args::Int(size_t i) const {
  int64_t v = 0;
  if (Status st = read(i, v); !st) return Fail(st.error());
  return v;
}

Result<bool> Args::Flag(size_t i) const {
  bool v = false;
  if (Status st = read(i, v); !st) return Fail(st.error());
  return v;
}

BoundOps::BoundOps(std::initializer_list<std::pair<const char*, OpFunc>> rows) {
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.tree = fn});
}

BoundTextOps::BoundTextOps(std::initializer_list<std::pair<const char*, OpTextFunc>> rows) {
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.text = fn});
}

std::vector<std::string> BoundNames() {
  std::vector<std::string> names;
  for (const auto& row : Table()) names.push_back(row.first);
  return names;
}

void BindAll(App& app, webview::Bindings& bindings) {
  for (const auto& [name, row] : Table()) {
    if (row.text) {
      bindings.BindText(name, [&app, name, fn = row.text](const nlohmann::json& args) {
        return fn(app, Args(name, args));
      });
      continue;
    }
    bindings.Bind(name, [&app, name, fn = row.tree](const nlohmann::json& args) {
      return fn(app, Args(name, args));
    });
  }
}

}  // namespace velmorant::app

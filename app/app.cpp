#include "app/app.h"

#include <climits>
#include <cmath>
#include <map>

#include "app/app_run.h"
#include "app/app_scan.h"
#include "app/app_switch.h"
#include "internal/backup/engine.h"
#include "internal/gamerun/monitor.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

std::map<std::string, OpFunc>& Table() {
  static std::map<std::string, OpFunc> table;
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

App::App(std::shared_ptr<config::Config> c)
    : cfg(std::move(c)), launcher(desktop::SystemLauncher()) {}

std::unique_ptr<App> NewApp(std::shared_ptr<config::Config> cfg) {
  return std::make_unique<App>(std::move(cfg));
}

Result<std::shared_ptr<const Services>> App::need() const {
  auto s = services();
  if (!s) return Fail(ErrDBNotOpen);
  return s;
}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  if (auto c = ctx()) c->EmitEvent(name, payload);
}

void App::Startup(webview::Context& c) {
  if (started_.exchange(true)) return;
  ctx_.store(c.shared_from_this());

  const std::string dbPath = cfg->Snapshot().DBPath();
  Result<std::unique_ptr<sqlite::Store>> store = [&]() -> Result<std::unique_ptr<sqlite::Store>> {
    Result<std::string> host = fs::HostPath(dbPath);
    if (!host) return Fail(host.error());
    return sqlite::Store::Open(*host);
  }();
  if (!store) {
    logging::Error("open db", {{"err", store.error()}});
    return;
  }

  auto s = std::make_shared<Services>();
  s->db = std::shared_ptr<sqlite::Store>(std::move(*store));
  // Services that later parts of the program add are built here, in order,
  // each over the same store, before the record is published.
  s->meta = meta::New(cfg, s->db.get());
  s->match = match::Service::New(s->db.get());
  s->bk = backup::New(*cfg, *s->db, [c = cfg] { return config::Save(*c); });
  s->tasks = std::make_shared<util::TaskGroup>();
  s->launch = launcher::New(*s->db);
  s->run = gamerun::New(runEmit(*this));
  s->sw = newSwitchDevices(*this);
  s->swWatch = std::make_shared<util::TaskGroup>();
  services_.store(std::move(s));
  startSwitchWatch(*this);

  cleanupOldExe();
  logging::Info("startup complete", {{"version", kAppVersion}});
}

void App::Shutdown() {
  if (!started_.load() || stopped_.exchange(true)) return;
  auto s = services();
  if (!s) return;
  // Services stop in reverse dependency order; the database closes last.
  s->swWatch->Stop();
  s->tasks->Stop();
  if (Status st = s->db->Close(); !st) logging::Warn("close db", {{"err", st.error()}});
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
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, fn);
}

std::vector<std::string> BoundNames() {
  std::vector<std::string> names;
  for (const auto& row : Table()) names.push_back(row.first);
  return names;
}

void BindAll(App& app, webview::Bindings& bindings) {
  for (const auto& [name, fn] : Table())
    bindings.Bind(
        name, [&app, name, fn](const nlohmann::json& args) { return fn(app, Args(name, args)); });
}

}  // namespace velmorant::app

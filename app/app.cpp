#include "app/app.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <map>

#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/logging/log.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/storage/sqlite/store.h"
#include "internal/tray/tray.h"
#include "internal/util/jsonin.h"
#include "internal/util/task_group.h"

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
    {"Startup", [](App&, const Args&) { return NoResult(); }},
    {"Shutdown", [](App&, const Args&) { return NoResult(); }},
    {"Context",
     [](App& app, const Args&) -> Result<nlohmann::json> {
       if (!app.ctx()) return NoResult();
       return nlohmann::json::object();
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
  Result<backup::ReconcileResult> r = s.backups->Reconcile(ctx);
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

// How long after start-up the installations are measured: the first scan
// and the page's first requests go first.
constexpr std::chrono::seconds kSizePassDelay{15};

// The unforced size pass a while after start-up: installations without a
// figure of the last day are measured and each figure goes to the page as
// "inst:size".
void startupSizePass(App& app, const Services& s, const Context& ctx) {
  if (!ctx.Sleep(kSizePassDelay) || !app.ctx()) return;
  dirsize::Service(s.db.get(), [&app](std::string_view name, const nlohmann::json& payload) {
    app.emit(name, payload);
  }).Run(ctx, /*force=*/false);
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

  // Every service over the same store, published once all exist.
  std::shared_ptr<Services> s = BuildServices(*this, std::move(*store));
  services_.store(s);
  StartServices(*this, *s);
  cleanupOldExe();
  // Background tasks: each ends with the group's context.
  s->tasks->Start([this, s](const Context& ctx) {
    startupReconcile(*this, *s, ctx);
    startupTasksDone_.count_down();
  });
  s->deferred->Start([this, s](const Context& ctx) { startupSizePass(*this, *s, ctx); });
  logging::Info("startup complete", {{"version", kAppVersion}});
}

void App::WaitStartupTasks() {
  if (services()) startupTasksDone_.wait();
}

void App::Shutdown() {
  if (!started_.load() || stopped_.exchange(true)) return;
  // Every thread that could use the database ends before it closes; the
  // tray and the devices stop at their place among the services, or alone
  // without them.
  if (auto s = services()) {
    StopServices(*this, *s);
  } else {
    if (tray_) tray_->Quit();
    stopDevices();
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

Status Args::read(size_t i, Record& v) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  if (!a.is_object()) return Fail(Errorf("{}: argument {}: expected an object", op_, i + 1));
  v = Record(op_, &a);
  return Ok();
}

Status Args::read(size_t i, std::vector<Record>& v) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  v.clear();
  if (a.is_null()) return Ok();
  if (!a.is_array()) return Fail(Errorf("{}: argument {}: expected a list", op_, i + 1));
  for (const nlohmann::json& item : a) v.push_back(Record(op_, item.is_object() ? &item : nullptr));
  return Ok();
}

const nlohmann::json& Record::member(std::string_view key) const {
  static const nlohmann::json kNull;
  if (value_ == nullptr) return kNull;
  auto it = value_->find(key);
  return it == value_->end() ? kNull : *it;
}

Result<std::string> Record::Text(std::string_view key) const {
  const nlohmann::json& m = member(key);
  if (m.is_null()) return std::string();
  if (!m.is_string()) return Fail(Errorf("{}: {}: expected text", op_, key));
  return m.get<std::string>();
}

Result<bool> Record::Flag(std::string_view key) const {
  const nlohmann::json& m = member(key);
  if (m.is_null()) return false;
  if (!m.is_boolean()) return Fail(Errorf("{}: {}: expected true or false", op_, key));
  return m.get<bool>();
}

std::string Record::TextOrEmpty(std::string_view key) const {
  const nlohmann::json& m = member(key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

BoundOps::BoundOps(std::initializer_list<std::pair<const char*, OpFunc>> rows) {
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.tree = fn});
}

BoundOps::BoundOps(const std::vector<std::pair<const char*, OpFunc>>& rows) {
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

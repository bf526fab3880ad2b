// The one list of the application's services: each row builds its service
// over those above it, may start it once the record is published, and may
// stop it; start-up starts the rows from the top down, shut-down stops them
// from the bottom up. The rows reach the application object only through
// the ServiceHost it hands over.
#include "app/services.h"

#include "app/app.h"
#include "app/app_cleanup_windows.h"
#include "app/app_display.h"
#include "app/app_gamepads.h"
#include "app/app_options.h"
#include "app/app_playtime.h"
#include "app/app_run.h"
#include "app/app_settings.h"
#include "app/app_stores.h"
#include "app/app_switch.h"
#include "app/app_update.h"
#include "app/reactions.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/gamerun/monitor.h"
#include "internal/hotkey/hotkey.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/playtime/playtime.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/service.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"

namespace velmorant::app {
namespace {

struct Row {
  std::string_view name;
  // Makes the service into the record; null for a row that builds nothing
  // (the database comes open, the tray is handed over before start-up, the
  // audio and Bluetooth devices are made on first use).
  void (*build)(const ServiceHost& h, Services& s);
  // Runs once the record is published; may be null.
  void (*start)(const ServiceHost& h, const Services& s);
  // Stops the service and waits for its threads; may be null.
  void (*stop)(const ServiceHost& h, const Services& s);
};

meta::Endpoints artHosts(const AppOptions& o) {
  meta::Endpoints art;
  if (!o.steamImagesHost.empty()) art.steamImages = o.steamImagesHost;
  if (!o.steamGridDBHost.empty()) art.steamGridDB = o.steamGridDBHost;
  return art;
}

// An automatic backup that failed goes to the page as
// "watcher:backup-failed" (the watcher sends each location and cause once).
auto watcherFailureEmit(App& app) {
  return [&app](const std::string& gameName, const backup::LocationFailure& f) {
    nlohmann::json payload = backup::ToJSON(f);
    payload["game"] = gameName;
    app.emit("watcher:backup-failed", payload);
  };
}

const Row kServices[] = {
    {"database", nullptr, nullptr,
     [](const ServiceHost&, const Services& s) {
       if (Status st = s.db->Close(); !st) logging::Warn("close db", {{"err", st.error()}});
     }},
    {"tasks",
     [](const ServiceHost& h, Services& s) {
       s.tasks = std::make_shared<util::TaskGroup>(h.options.taskClock);
       s.deferred = std::make_shared<util::TaskGroup>(*s.tasks);
     },
     nullptr, [](const ServiceHost&, const Services& s) { s.tasks->Stop(); }},
    {"artwork",
     [](const ServiceHost& h, Services& s) {
       s.meta = std::make_shared<meta::Service>(h.cfg, s.db.get(), artHosts(h.options));
     },
     nullptr, nullptr},
    {"matcher",
     [](const ServiceHost&, Services& s) {
       s.match = std::make_shared<match::Service>(s.db.get());
     },
     nullptr, nullptr},
    {"backups",
     [](const ServiceHost& h, Services& s) {
       s.backups = std::make_shared<backup::Engine>(*h.cfg, *s.db,
                                                    [c = h.cfg] { return config::Save(*c); });
     },
     nullptr, nullptr},
    {"launcher",
     [](const ServiceHost& h, Services& s) {
       s.launcher = std::make_shared<launcher::Service>(
           *s.db, launcher::Host{.procs = h.options.processes, .uris = h.options.uriHandlers});
     },
     nullptr, nullptr},
    // The updater (its background loop also checks the streaming host's
    // releases); its background check is started only when automatic
    // checks are on at start-up.
    {"updates", [](const ServiceHost& h, Services& s) { s.updates = newUpdateState(h.app); },
     [](const ServiceHost& h, const Services& s) { startBackgroundUpdateCheck(h.app, s); },
     [](const ServiceHost&, const Services& s) { s.updates->loop->Stop(); }},
    {"secrets",
     [](const ServiceHost& h, Services& s) {
       s.secrets = secrets::Vault::Open(h.cfg->Snapshot().UserDataDir);
     },
     nullptr, nullptr},
    // Made on first use (it needs no database); its requests run in the
    // task group, so that stopping the group ends one in flight.
    {"streaming host", nullptr, nullptr, nullptr},
    {"stores", [](const ServiceHost& h, Services& s) { s.stores = newStoreService(h.app, s); },
     nullptr, [](const ServiceHost&, const Services& s) { s.stores->Stop(); }},
    {"consoles", [](const ServiceHost& h, Services& s) { s.consoles = newSwitchDevices(h.app); },
     nullptr, nullptr},
    {"console watch",
     [](const ServiceHost&, Services& s) { s.consoleWatch = std::make_shared<util::TaskGroup>(); },
     [](const ServiceHost& h, const Services&) { startSwitchWatch(h.app); },
     [](const ServiceHost&, const Services& s) { s.consoleWatch->Stop(); }},
    {"run monitor",
     [](const ServiceHost& h, Services& s) {
       s.run = std::make_shared<gamerun::Monitor>(
           runEmit(h.app), nullptr,
           gamerun::Host{.procs = h.options.processes, .windows = h.options.windows});
     },
     nullptr, [](const ServiceHost&, const Services& s) { s.run->Join(); }},
    // Made on first use (they need no database); Bluetooth's background
    // work ends after the tray, before the run monitor's watches.
    {"audio and bluetooth", nullptr, nullptr,
     [](const ServiceHost& h, const Services&) { h.stopDevices(); }},
    {"tray", nullptr, nullptr, [](const ServiceHost& h, const Services&) { h.quitTray(); }},
    {"watcher",
     [](const ServiceHost& h, Services& s) {
       s.watcher = std::make_shared<watcher::Service>(
           *h.cfg, *s.db, *s.backups,
           watcher::Options{.runState = activeGameOf(s.run),
                            .open = h.options.watcherOpen,
                            .procs = h.options.processes,
                            .onBackupFailed = watcherFailureEmit(h.app)});
     },
     [](const ServiceHost& h, const Services& s) {
       if (!h.cfg->Snapshot().WatcherEnabled) return;
       if (Status st = s.watcher->Start(*s.tasks); !st)
         logging::Warn("watcher start", {{"err", st.error()}});
     },
     [](const ServiceHost&, const Services& s) { s.watcher->Stop(); }},
    // Started once published, after the watcher: a session start adopts the
    // game through them. Stopped before the watcher, which finishes a running
    // auto-backup first: the last play session ends when the program does.
    {"play time",
     [](const ServiceHost& h, Services& s) {
       s.playtime = std::make_shared<playtime::Service>(
           s.db.get(), playtimeEmit(h.app), playtime::ProcessLayerNames(h.options.processes),
           nullptr);
     },
     [](const ServiceHost&, const Services& s) { s.playtime->Start(*s.tasks); },
     [](const ServiceHost&, const Services& s) { s.playtime->Stop(); }},
    // The pads' poll loop runs for the whole session in a group of its own;
    // it stops right after the hotkey, before anything the page's input
    // could still reach.
    {"controller",
     [](const ServiceHost& h, Services& s) {
       s.controller = newController(h.app);
       s.padLoop = std::make_shared<util::TaskGroup>();
     },
     [](const ServiceHost&, const Services& s) { startController(s); },
     [](const ServiceHost&, const Services& s) { stopController(s); }},
    // Shell mode only; stopped right after the display watch.
    {"hotkey",
     [](const ServiceHost& h, Services& s) {
       if (h.shellMode)
         s.hotkey =
             std::make_shared<hotkey::Service>([&app = h.app] { toggleForegroundGame(app); });
     },
     [](const ServiceHost& h, const Services&) { startHotkey(h.app); },
     [](const ServiceHost&, const Services& s) {
       if (s.hotkey) s.hotkey->Stop();
     }},
    // In every mode: the layout watch, for the whole session; the last row,
    // so started last and stopped first.
    {"display watch",
     [](const ServiceHost& h, Services& s) {
       s.displayWatch = std::make_shared<util::TaskGroup>(h.options.displayClock);
     },
     [](const ServiceHost& h, const Services& s) { startDisplayWatch(h.app, s); },
     [](const ServiceHost&, const Services& s) { s.displayWatch->Stop(); }},
};

}  // namespace

std::shared_ptr<Services> BuildServices(const ServiceHost& host,
                                        std::shared_ptr<sqlite::Store> db) {
  auto s = std::make_shared<Services>();
  s->db = std::move(db);
  for (const Row& row : kServices)
    if (row.build) row.build(host, *s);
  ConnectReactions(host.app, *s);
  RecoverStorageJobs(*s, host.cfg->Snapshot());
  return s;
}

void StartServices(const ServiceHost& host, const Services& s) {
  for (const Row& row : kServices)
    if (row.start) row.start(host, s);
}

void StopServices(const ServiceHost& host, const Services& s) {
  for (auto row = std::rbegin(kServices); row != std::rend(kServices); ++row)
    if (row->stop) row->stop(host, s);
}

std::vector<std::string_view> ServiceOrder() {
  std::vector<std::string_view> names;
  for (const Row& row : kServices) names.push_back(row.name);
  return names;
}

}  // namespace velmorant::app

// The one list of the application's services: each row builds its service
// over those above it, may start it once the record is published, and may
// stop it; shut-down walks the list from the bottom up.
#include "app/services.h"

#include "app/app.h"
#include "app/app_cleanup_windows.h"
#include "app/app_display.h"
#include "app/app_gamepads.h"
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
#include "internal/tray/tray.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"

namespace velmorant::app {
namespace {

struct Row {
  std::string_view name;
  // Makes the service into the record; null for a row that builds nothing
  // (the database comes open, the tray is handed over before start-up, the
  // audio and Bluetooth devices are made on first use).
  void (*build)(App& app, Services& s);
  // Runs once the record is published; may be null.
  void (*start)(App& app, const Services& s);
  // Stops the service and waits for its threads; may be null.
  void (*stop)(App& app, const Services& s);
};

meta::Endpoints artHosts(const App& app) {
  meta::Endpoints art;
  if (!app.options().steamImagesHost.empty()) art.steamImages = app.options().steamImagesHost;
  if (!app.options().steamGridDBHost.empty()) art.steamGridDB = app.options().steamGridDBHost;
  return art;
}

const Row kServices[] = {
    {"database", nullptr, nullptr,
     [](App&, const Services& s) {
       if (Status st = s.db->Close(); !st) logging::Warn("close db", {{"err", st.error()}});
     }},
    {"tasks",
     [](App& app, Services& s) {
       s.tasks = std::make_shared<util::TaskGroup>(app.options().taskClock);
       s.deferred = std::make_shared<util::TaskGroup>(*s.tasks);
     },
     nullptr, [](App&, const Services& s) { s.tasks->Stop(); }},
    {"artwork",
     [](App& app, Services& s) {
       s.meta = std::make_shared<meta::Service>(app.cfg(), s.db.get(), artHosts(app));
     },
     nullptr, nullptr},
    {"matcher", [](App&, Services& s) { s.match = std::make_shared<match::Service>(s.db.get()); },
     nullptr, nullptr},
    {"backups",
     [](App& app, Services& s) {
       s.backups = std::make_shared<backup::Engine>(*app.cfg(), *s.db,
                                                    [c = app.cfg()] { return config::Save(*c); });
     },
     nullptr, nullptr},
    {"launcher",
     [](App& app, Services& s) {
       s.launcher = std::make_shared<launcher::Service>(
           *s.db, launcher::Host{.procs = app.processes(), .uris = app.uriHandlers()});
     },
     nullptr, nullptr},
    // The updater (its background loop also checks the streaming host's
    // releases); its background check is started only when automatic
    // checks are on at start-up.
    {"updates", [](App& app, Services& s) { s.updates = newUpdateState(app); },
     [](App& app, const Services& s) { startBackgroundUpdateCheck(app, s); },
     [](App&, const Services& s) { s.updates->loop->Stop(); }},
    {"secrets",
     [](App& app, Services& s) {
       s.secrets = secrets::Vault::Open(app.cfg()->Snapshot().UserDataDir);
     },
     nullptr, nullptr},
    // Made on first use (it needs no database); its requests run in the
    // task group, so that stopping the group ends one in flight.
    {"streaming host", nullptr, nullptr, nullptr},
    {"stores", [](App& app, Services& s) { s.stores = newStoreService(app, s); }, nullptr,
     [](App&, const Services& s) { s.stores->Stop(); }},
    {"consoles", [](App& app, Services& s) { s.consoles = newSwitchDevices(app); }, nullptr,
     nullptr},
    {"console watch",
     [](App&, Services& s) { s.consoleWatch = std::make_shared<util::TaskGroup>(); },
     [](App& app, const Services&) { startSwitchWatch(app); },
     [](App&, const Services& s) { s.consoleWatch->Stop(); }},
    {"run monitor",
     [](App& app, Services& s) {
       s.run = std::make_shared<gamerun::Monitor>(
           runEmit(app), nullptr,
           gamerun::Host{.procs = app.processes(), .windows = app.windows()});
     },
     nullptr, [](App&, const Services& s) { s.run->Join(); }},
    // Made on first use (they need no database); Bluetooth's background
    // work ends after the tray, before the run monitor's watches.
    {"audio and bluetooth", nullptr, nullptr, [](App& app, const Services&) { app.stopDevices(); }},
    {"tray", nullptr, nullptr,
     [](App& app, const Services&) {
       if (app.tray()) app.tray()->Quit();
     }},
    {"watcher",
     [](App& app, Services& s) {
       s.watcher =
           std::make_shared<watcher::Service>(*app.cfg(), *s.db, *s.backups,
                                              watcher::Options{.runState = activeGameOf(s.run),
                                                               .open = app.options().watcherOpen,
                                                               .procs = app.processes()});
     },
     [](App& app, const Services& s) {
       if (!app.cfg()->Snapshot().WatcherEnabled) return;
       if (Status st = s.watcher->Start(*s.tasks); !st)
         logging::Warn("watcher start", {{"err", st.error()}});
     },
     [](App&, const Services& s) { s.watcher->Stop(); }},
    // Started once published: a session start adopts the game through them.
    // Stopped before the watcher, which finishes a running auto-backup
    // first: the last play session ends when the program does.
    {"play time",
     [](App& app, Services& s) {
       s.playtime = std::make_shared<playtime::Service>(
           s.db.get(), playtimeEmit(app), playtime::ProcessLayerNames(app.processes()), nullptr);
     },
     [](App&, const Services& s) { s.playtime->Start(*s.tasks); },
     [](App&, const Services& s) { s.playtime->Stop(); }},
    // The pads' poll loop runs for the whole session in a group of its own;
    // it stops right after the hotkey, before anything the page's input
    // could still reach.
    {"controller",
     [](App& app, Services& s) {
       s.controller = newController(app);
       s.padLoop = std::make_shared<util::TaskGroup>();
     },
     [](App&, const Services& s) { startController(s); },
     [](App&, const Services& s) { stopController(s); }},
    {"hotkey",
     [](App& app, Services& s) {
       if (app.shellMode())
         s.hotkey = std::make_shared<hotkey::Service>([&app] { toggleForegroundGame(app); });
     },
     [](App& app, const Services&) { startHotkey(app); },
     [](App&, const Services& s) {
       if (s.hotkey) s.hotkey->Stop();
     }},
    // In every mode: the layout watch, for the whole session.
    {"display watch",
     [](App& app, Services& s) {
       s.displayWatch = std::make_shared<util::TaskGroup>(app.options().displayClock);
     },
     [](App& app, const Services& s) { startDisplayWatch(app, s); },
     [](App&, const Services& s) { s.displayWatch->Stop(); }},
};

}  // namespace

std::shared_ptr<Services> BuildServices(App& app, std::shared_ptr<sqlite::Store> db) {
  auto s = std::make_shared<Services>();
  s->db = std::move(db);
  for (const Row& row : kServices)
    if (row.build) row.build(app, *s);
  ConnectReactions(app, *s);
  RecoverStorageJobs(*s, app.cfg()->Snapshot());
  return s;
}

void StartServices(App& app, const Services& s) {
  for (const Row& row : kServices)
    if (row.start) row.start(app, s);
}

void StopServices(App& app, const Services& s) {
  for (auto row = std::rbegin(kServices); row != std::rend(kServices); ++row)
    if (row->stop) row->stop(app, s);
}

std::vector<std::string_view> ServiceOrder() {
  std::vector<std::string_view> names;
  for (const Row& row : kServices) names.push_back(row.name);
  return names;
}

}  // namespace velmorant::app

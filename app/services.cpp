// The one list of the application's services: each row builds its service
// over those above it, may start it once the record is published, and may
// stop it; start-up starts the rows from the top down, shut-down stops them
// from the bottom up. The rows that need no database are built with the
// object. The rows reach the application object only through the
// ServiceHost it hands over, and they are the one place its options are
// read.
#include "app/services.h"

#include "app/app_cleanup_windows.h"
#include "app/app_devices.h"
#include "app/app_display.h"
#include "app/app_gamepads.h"
#include "app/app_library.h"
#include "app/app_options.h"
#include "app/app_playtime.h"
#include "app/app_run.h"
#include "app/app_scan.h"
#include "app/app_settings.h"
#include "app/app_stores.h"
#include "app/app_sunshine.h"
#include "app/app_switch.h"
#include "app/app_update.h"
#include "app/face.h"
#include "app/reactions.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/controller/report.h"
#include "internal/gamerun/monitor.h"
#include "internal/hotkey/hotkey.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/power/power_api.h"
#include "internal/platform/process/process.h"
#include "internal/platform/urihandler/urihandler.h"
#include "internal/platform/windows/windows.h"
#include "internal/playtime/playtime.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/service.h"
#include "internal/stores/steam.h"
#include "internal/sunshine/service.h"
#include "internal/tvdetect/tvdetect.h"
#include "internal/util/clock.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"
#include "internal/wol/wol.h"

namespace velmorant::app {
namespace {

struct Row {
  std::string_view name;
  // The row needs no database: it stops whether or not the database opened.
  bool withoutDB;
  // Makes what needs no database into the record, with the object; may be
  // null.
  void (*make)(const ServiceHost& h, Services& s);
  // Makes the service over the database into the record at start-up; null
  // for a row that builds nothing then (the database comes open).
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

stores::SteamHosts steamHosts(const AppOptions& o) {
  stores::SteamHosts steam;
  if (!o.steamWebAPI.empty()) steam.webAPI = o.steamWebAPI;
  if (!o.steamCommunity.empty()) steam.community = o.steamCommunity;
  if (!o.steamMedia.empty()) steam.media = o.steamMedia;
  return steam;
}

// The settings programs start through desktop::Spawn, reaped, unless the
// options say otherwise.
std::function<Result<desktop::ProcessID>(const std::vector<std::string>&)> startProgramOf(
    const AppOptions& o) {
  if (o.startProgram) return o.startProgram;
  return [](const std::vector<std::string>& argv) -> Result<desktop::ProcessID> {
    auto pid = desktop::Spawn(argv);
    if (pid) desktop::Reap(*pid, nullptr, "");
    return pid;
  };
}

// The streaming host over the published services' vault and task group, the
// library of the scan and the window's events.
std::shared_ptr<sunshine::Service> newSunshine(const ServiceHost& h) {
  return std::make_shared<sunshine::Service>(sunshine::Service::Deps{
      .cfg = h.cfg,
      .machine = platform::Current,
      .env = h.options.sunshine,
      .vault = [published = h.published]() -> std::shared_ptr<secrets::Vault> {
        auto s = published();
        return s ? s->secrets : nullptr;
      },
      .tasks = [published = h.published]() -> std::shared_ptr<util::TaskGroup> {
        auto s = published();
        return s ? s->tasks : nullptr;
      },
      .library = [published = h.published]() -> Result<std::vector<domain::GameView>> {
        auto s = published();
        if (!s) return Fail(ErrDBNotOpen);
        return ListGames(*s);
      },
      .emit =
          [&face = h.face](std::string_view name, const std::function<nlohmann::json()>& payload) {
            if (face.ctx()) face.emit(name, payload());
          },
  });
}

constexpr bool kGround = true;   // needs no database
constexpr bool kOverDB = false;  // starts and stops with the database

// An automatic backup that failed goes to the page as
// "watcher:backup-failed" (the watcher sends each location and cause once).
auto watcherFailureEmit(const Face& face) {
  return [&face](const std::string& gameName, const backup::LocationFailure& f) {
    nlohmann::json payload = backup::ToJSON(f);
    payload["game"] = gameName;
    face.emit("watcher:backup-failed", payload);
  };
}

const Row kServices[] = {
    {"database", kOverDB, nullptr, nullptr, nullptr,
     [](const ServiceHost&, const Services& s) {
       if (Status st = s.db->Close(); !st) logging::Warn("close db", {{"err", st.error()}});
     }},
    {"settings", kGround,
     [](const ServiceHost& h, Services& s) {
       s.cfg = h.cfg;
       s.shellMode = h.options.shellMode;
     },
     nullptr, nullptr, nullptr},
    // The host facilities: the options' own, else this machine's.
    {"host", kGround,
     [](const ServiceHost& h, Services& s) {
       const AppOptions& o = h.options;
       s.machine = platform::Current;
       s.desktop = o.launcher ? o.launcher : desktop::SystemLauncher();
       s.processes = o.processes ? o.processes : platform::Processes();
       s.windows = o.windows ? o.windows : platform::Windows();
       s.uriHandlers = o.uriHandlers ? o.uriHandlers : urihandler::System();
       s.displaySettings = o.displaySettings ? o.displaySettings : platform::display::Settings();
       s.startProgram = startProgramOf(o);
       s.watchdogOrigin = o.watchdogOrigin;
       s.enableAutomaticLogin = o.enableAutomaticLogin;
       s.tvLan = o.tvLan ? o.tvLan : std::make_shared<const tvdetect::Lan>();
       s.sendWake = o.sendWake ? o.sendWake : [](const std::string& mac) { return wol::Send(mac); };
       s.power = o.powerApi ? o.powerApi : [] { return platform::power::Logind(SystemClock()); };
     },
     nullptr, nullptr, nullptr},
    {"tasks", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.tasks = std::make_shared<util::TaskGroup>(h.options.taskClock);
       s.deferred = std::make_shared<util::TaskGroup>(*s.tasks);
     },
     nullptr, [](const ServiceHost&, const Services& s) { s.tasks->Stop(); }},
    {"artwork", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.meta = std::make_shared<meta::Service>(h.cfg, s.db.get(), artHosts(h.options));
     },
     nullptr, nullptr},
    {"matcher", kOverDB, nullptr,
     [](const ServiceHost&, Services& s) {
       s.match = std::make_shared<match::Service>(s.db.get(), s.machine);
     },
     nullptr, nullptr},
    // The library scan's slot and flag (the scan itself needs the database).
    {"library scan", kGround,
     [](const ServiceHost&, Services& s) { s.scans = std::make_shared<ScanState>(); }, nullptr,
     nullptr, nullptr},
    {"backups", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.backups = std::make_shared<backup::Engine>(
           *h.cfg, *s.db, [c = h.cfg, m = s.machine] { return config::Save(*m(), *c); },
           backup::EngineOptions{.machine = s.machine});
     },
     nullptr, nullptr},
    // The removal of installed games, one at a time (its interrupted jobs
    // are put back once every service exists).
    {"storage", kGround,
     [](const ServiceHost&, Services& s) { s.removal = std::make_shared<JobSlot>(); }, nullptr,
     nullptr, nullptr},
    {"launcher", kOverDB, nullptr,
     [](const ServiceHost&, Services& s) {
       s.launcher = std::make_shared<launcher::Service>(
           *s.db,
           launcher::Host{.procs = s.processes, .uris = s.uriHandlers, .machine = s.machine});
     },
     nullptr, nullptr},
    // The updater (its background loop also checks the streaming host's
    // releases); its background check is started only when automatic
    // checks are on at start-up.
    {"updates", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       const AppOptions& o = h.options;
       s.updates = newUpdateState(UpdateHost{.releaseSources = o.releaseSources,
                                             .selfPath = o.selfPath,
                                             .launchSplash = o.launchSplash,
                                             .exitProcess = o.exitProcess,
                                             .clock = o.updateClock});
     },
     [](const ServiceHost& h, const Services& s) { startBackgroundUpdateCheck(h.face, s); },
     [](const ServiceHost&, const Services& s) { s.updates->loop->Stop(); }},
    {"secrets", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.secrets = secrets::Vault::Open(h.cfg->Snapshot().UserDataDir, s.machine);
     },
     nullptr, nullptr},
    // Made on first use (it needs no database); its requests run in the
    // task group, so that stopping the group ends one in flight.
    {"streaming host", kGround,
     [](const ServiceHost& h, Services& s) {
       s.sunshine = std::make_shared<Lazy<sunshine::Service>>([h] { return newSunshine(h); });
     },
     nullptr, nullptr, nullptr},
    {"stores", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.stores = newStoreService(h.face, s, steamHosts(h.options));
     },
     nullptr, [](const ServiceHost&, const Services& s) { s.stores->Stop(); }},
    {"consoles", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.consoles = newSwitchDevices(h.options.switchBackend);
       s.switchClock = h.options.switchClock ? h.options.switchClock : &SystemClock();
     },
     nullptr, nullptr},
    {"console watch", kOverDB, nullptr,
     [](const ServiceHost&, Services& s) { s.consoleWatch = std::make_shared<util::TaskGroup>(); },
     [](const ServiceHost& h, const Services& s) { startSwitchWatch(h.face, s); },
     [](const ServiceHost&, const Services& s) { s.consoleWatch->Stop(); }},
    // The state of the runs (the game in focus, the launch slot) exists
    // without the database; the monitor over it needs the services.
    {"run monitor", kOverDB,
     [](const ServiceHost&, Services& s) { s.runs = std::make_shared<RunState>(); },
     [](const ServiceHost& h, Services& s) {
       s.run = std::make_shared<gamerun::Monitor>(
           runEmit(h.face, s.runs), nullptr,
           gamerun::Host{.procs = s.processes, .windows = s.windows});
     },
     nullptr, [](const ServiceHost&, const Services& s) { s.run->Join(); }},
    // Made on first use (they need no database); Bluetooth's background
    // work ends after the tray, before the run monitor's watches.
    {"audio and bluetooth", kGround,
     [](const ServiceHost& h, Services& s) {
       s.devices = std::make_shared<Lazy<DeviceServices>>(
           [audio = h.options.audioSystem, bt = h.options.bluetoothApi,
            clock = h.options.bluetoothClock] { return newDevices(audio, bt, clock); });
     },
     nullptr, nullptr, [](const ServiceHost&, const Services& s) { stopDevices(*s.devices); }},
    // Handed over before start-up; its loop ends at this place.
    {"tray", kGround, nullptr, nullptr, nullptr,
     [](const ServiceHost& h, const Services&) { h.face.quitTray(); }},
    {"watcher", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.watcher = std::make_shared<watcher::Service>(
           *h.cfg, *s.db, *s.backups,
           watcher::Options{.runState = activeGameOf(s.run),
                            .open = h.options.watcherOpen,
                            .procs = s.processes,
                            .onBackupFailed = watcherFailureEmit(h.face)});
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
    {"play time", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       s.playtime = std::make_shared<playtime::Service>(
           s.db.get(), playtimeEmit(h.face), playtime::ProcessLayerNames(s.processes), nullptr);
       // A game the run monitor follows is played for as long as it sees it.
       s.playtime->Follow([run = s.run]() -> std::optional<std::string> {
         std::optional<gamerun::Monitor::RunningGame> g = run->Playing();
         return g ? std::optional(g->ID) : std::nullopt;
       });
     },
     [](const ServiceHost&, const Services& s) { s.playtime->Start(*s.tasks); },
     [](const ServiceHost&, const Services& s) { s.playtime->Stop(); }},
    // The pads' poll loop runs for the whole session in a group of its own;
    // it stops right after the hotkey, before anything the page's input
    // could still reach.
    {"controller", kOverDB,
     [](const ServiceHost& h, Services& s) {
       s.padRepairs = h.options.padRepairHooks;
       if (!s.padRepairs) s.padRepairs = [host = s.sunshine] { return sunshineRepairHooks(host); };
     },
     [](const ServiceHost& h, Services& s) {
       s.controller = newController(h.options.newController, h.face, s.processes);
       s.padLoop = std::make_shared<util::TaskGroup>();
     },
     [](const ServiceHost&, const Services& s) { startController(s); },
     [](const ServiceHost&, const Services& s) { stopController(s); }},
    // Shell mode only; stopped right after the display watch.
    {"hotkey", kOverDB, nullptr,
     [](const ServiceHost& h, Services& s) {
       // The record owns the hotkey, which stops before the record goes.
       if (s.shellMode)
         s.hotkey = std::make_shared<hotkey::Service>(
             [&face = h.face, &f = std::as_const(s), published = h.published] {
               toggleForegroundGame(face, f, published());
             });
     },
     [](const ServiceHost&, const Services& s) { startHotkey(s); },
     [](const ServiceHost&, const Services& s) {
       if (s.hotkey) s.hotkey->Stop();
     }},
    // In every mode: the layout watch, for the whole session; the last row,
    // so started last and stopped first. The pick's flag exists without
    // the database.
    {"display watch", kOverDB,
     [](const ServiceHost&, Services& s) { s.display = std::make_shared<DisplayState>(); },
     [](const ServiceHost& h, Services& s) {
       s.displayWatch = std::make_shared<util::TaskGroup>(h.options.displayClock);
     },
     [](const ServiceHost& h, const Services& s) { startDisplayWatch(h.face, s); },
     [](const ServiceHost&, const Services& s) { s.displayWatch->Stop(); }},
};

}  // namespace

std::shared_ptr<Services> BuildFacilities(const ServiceHost& host) {
  auto s = std::make_shared<Services>();
  for (const Row& row : kServices)
    if (row.make) row.make(host, *s);
  return s;
}

std::shared_ptr<Services> BuildServices(const ServiceHost& host, const Services& ground,
                                        std::shared_ptr<sqlite::Store> db) {
  auto s = std::make_shared<Services>(ground);
  s->db = std::move(db);
  for (const Row& row : kServices)
    if (row.build) row.build(host, *s);
  ConnectReactions(host, *s);
  RecoverStorageJobs(*s, host.cfg->Snapshot());
  return s;
}

void StartServices(const ServiceHost& host, const Services& s) {
  for (const Row& row : kServices)
    if (row.start) row.start(host, s);
}

void StopServices(const ServiceHost& host, const Services& s) {
  for (auto row = std::rbegin(kServices); row != std::rend(kServices); ++row)
    if (row->stop && (s.db || row->withoutDB)) row->stop(host, s);
}

std::vector<std::string_view> ServiceOrder() {
  std::vector<std::string_view> names;
  for (const Row& row : kServices) names.push_back(row.name);
  return names;
}

}  // namespace velmorant::app

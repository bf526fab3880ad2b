// The composition root: the one list of the services the application
// object builds, in build order. The rows that need no database (the
// settings record, the host facilities, the devices, the streaming host, the
// slots of the runs, scans and removals) are built with the object, so that
// the features that work without a database have them from the start; the
// rest are built at start-up over the open database, in a copy of that
// record, and started once the copy is published; shut-down stops them in
// the reverse order, so that a service stops before those it was built over
// (the database closes last). The list sees the application object only
// through what the object hands it (the ServiceHost), so this file never
// needs the object's definition.
//
//   ServiceHost host{face, cfg, options, ...};
//   std::shared_ptr<Services> ground = BuildFacilities(host);
//   std::shared_ptr<Services> s = BuildServices(host, *ground, std::move(db));
//   publish(s);
//   StartServices(host, *s);
//   ...
//   StopServices(host, *s);  // or *ground, when the database did not open
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/desktop/desktop.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/error.h"

namespace velmorant {
namespace config {
struct Config;
}
namespace sqlite {
class Store;
}
namespace util {
class TaskGroup;
}
namespace meta {
class Service;
}
namespace match {
class Service;
}
namespace backup {
class Engine;
}
namespace launcher {
class Service;
}
namespace secrets {
class Vault;
}
namespace stores {
class Service;
}
namespace switchmtp {
class Devices;
}
namespace gamerun {
class Monitor;
}
namespace playtime {
class Service;
}
namespace watcher {
class Service;
}
namespace hotkey {
class Service;
}
namespace controller {
class Service;
struct RepairHooks;
}  // namespace controller
namespace platform::power {
class PowerApi;
}
namespace tvdetect {
struct Lan;
}
namespace shellmode {
struct WatchdogOrigin;
}
namespace platform {
class ProcessSystem;
class WindowSystem;
}  // namespace platform
namespace platform::display {
class DisplaySettings;
}
namespace urihandler {
class Handlers;
}
namespace sunshine {
class Service;
}
class Clock;
}  // namespace velmorant

namespace velmorant::app {

// The error of every operation whose service did not come up (the database
// did not open).
inline const Error ErrDBNotOpen = Error::Sentinel("база не открыта");

class Face;
struct AppOptions;
struct UpdateState;
struct DeviceServices;
struct Services;

// What the application object hands the service list: its settings record
// and options, which only the rows read, the window's record and the
// published services.
struct ServiceHost {
  Face& face;
  // The settings record; never null.
  std::shared_ptr<config::Config> cfg;
  // The object's options; they outlive the services.
  const AppOptions& options;
  // The services once published (null before and without a database).
  std::function<std::shared_ptr<const Services>()> published;
};

// A service made on first use by the maker its row sets: the first caller
// makes it, later ones (and callers at the same time) get the same one.
// Any thread.
template <class T>
class Lazy {
 public:
  explicit Lazy(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {}
  T& get() {
    if (auto made = made_.load()) return *made;
    std::lock_guard lock(mu_);
    if (auto made = made_.load()) return *made;
    auto fresh = make_();
    made_.store(fresh);
    return *fresh;
  }
  // The service when it was made, else null.
  std::shared_ptr<T> ifMade() const { return made_.load(); }

 private:
  std::function<std::shared_ptr<T>()> make_;
  std::mutex mu_;
  std::atomic<std::shared_ptr<T>> made_;
};

// Whether a game runs, whether it is the window in front, and the game
// window the toggle hotkey last sent to the back: kept by the run monitor's
// callback, the launch operations and the hotkey. Any thread.
class GameFocus {
 public:
  bool running() const { return running_.load(); }
  bool inFront() const { return inFront_.load(); }
  uintptr_t window() const { return window_.load(); }
  // Sets the running flag and returns the value it had.
  bool setRunning(bool on) { return running_.exchange(on); }
  void setInFront(bool on) { inFront_.store(on); }
  void setWindow(uintptr_t w) { window_.store(w); }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> inFront_{false};
  std::atomic<uintptr_t> window_{0};
};

// The state of the runs beside the run monitor: the game in focus and the
// launch slot.
struct RunState {
  GameFocus game;
  // Held by a launch from its check that no game is active until the run
  // monitor watches the new game, so two launches at once cannot both pass
  // the check; the second waits and is then refused.
  std::unique_lock<std::mutex> launchSlot() { return std::unique_lock(launchMu); }
  std::mutex launchMu;
};

// The library scan's slot and what IsScanning answers.
struct ScanState {
  // A held lock while no other scan holds it, else an empty one. The scan
  // keeps it for its whole run.
  std::unique_lock<std::mutex> trySlot() { return std::unique_lock(mu, std::try_to_lock); }
  std::mutex mu;
  // Set by the scan while it holds the slot.
  std::atomic<bool> scanning{false};
};

// One job of a kind at a time, with the cancel function of the running one.
// Any thread.
class JobSlot {
 public:
  // Claims the slot: false while another job holds it.
  bool tryClaim() {
    bool idle = false;
    return busy_.compare_exchange_strong(idle, true);
  }
  void release() { busy_.store(false); }
  // Keeps the running job's cancel function (null clears it).
  void setCancel(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    cancel_ = std::move(fn);
  }
  // Calls the kept cancel function, if any.
  void cancel() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_();
  }

 private:
  std::atomic<bool> busy_{false};
  std::mutex mu_;
  std::function<void()> cancel_;
};

// The monitors' state beside the display watch.
struct DisplayState {
  // Set while a monitor pick spans the window over every monitor: nothing
  // re-fits the window to one monitor meanwhile.
  std::atomic<bool> pickSpanning{false};
};

// What the services are built over and what works without the database:
// built with the application object from its settings and options, and
// never null afterwards. The records' states are shared, so that the
// published services (a copy made over the database) hold the same ones.
struct Facilities {
  // The settings record shared with every service.
  std::shared_ptr<config::Config> cfg;
  // The program runs as the session's shell (the console face, no tray, the
  // toggle hotkey, the window fitted to its monitor).
  bool shellMode = false;
  // The Windows machine, as the parts that read its drives, registry and
  // environment are handed it (at each use: it is opened again when it
  // changes).
  platform::MachineSource machine;
  // The machine's processes, its top-level windows and its URL-scheme
  // handlers, handed to every part that lists, starts or ends processes,
  // looks at windows or opens URIs.
  std::shared_ptr<platform::ProcessSystem> processes;
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<urihandler::Handlers> uriHandlers;
  // The monitor layout.
  std::shared_ptr<platform::display::DisplaySettings> displaySettings;
  // How the desktop helpers start programs (the browser, the file manager).
  std::shared_ptr<desktop::Launcher> desktop;
  // How the settings programs are started.
  std::function<Result<desktop::ProcessID>(const std::vector<std::string>&)> startProgram;
  // The sound server and Bluetooth, made on first use; Bluetooth's
  // background work stops at the row's place in the shut-down.
  std::shared_ptr<Lazy<DeviceServices>> devices;
  // The streaming host's service (its status, release check and jobs, one
  // at a time), made on first use; it takes the vault and the task group
  // when they exist.
  std::shared_ptr<Lazy<sunshine::Service>> sunshine;
  // Lock, suspend and restart.
  std::function<std::unique_ptr<platform::power::PowerApi>()> power;
  // Where the TV features reach the network, and how a wake packet is sent.
  std::shared_ptr<const tvdetect::Lan> tvLan;
  std::function<Status(const std::string& mac)> sendWake;
  // Where shell mode takes a watchdog from when none is installed, and how
  // the session's automatic login is switched on (null: beside this
  // executable then the build's release sources; AccountsService).
  std::function<shellmode::WatchdogOrigin()> watchdogOrigin;
  std::function<Status()> enableAutomaticLogin;
  // What the pad repairs run through (the streaming host's guard, its
  // detection and its helper, unless the options give others).
  std::function<controller::RepairHooks()> padRepairs;
  // The states beside the runs, the scans, the removals of installed games
  // (one at a time, cancellable) and the monitors.
  std::shared_ptr<RunState> runs;
  std::shared_ptr<ScanState> scans;
  std::shared_ptr<JobSlot> removal;
  std::shared_ptr<DisplayState> display;
};

// The services `Startup` builds over the facilities, published together
// once: either all exist or (the database did not open) none does. They are
// built in the order of the one list in services.cpp and stopped in its
// reverse; a new service is a field here and a row there.
struct Services : Facilities {
  // The database, over which every other service works; closed last.
  std::shared_ptr<sqlite::Store> db;
  // The application's task group: every task a bound operation starts (and
  // the work a scan leaves running) runs in it, and the loops of the watcher
  // and the play-time tracker in child groups of it; stopped (and so every
  // one of them) before the database closes.
  std::shared_ptr<util::TaskGroup> tasks;
  // Start-up work that waits a while before it runs (the size pass): a child
  // group of `tasks`, so that a caller's Wait on `tasks` does not wait out
  // the delay, while stopping `tasks` stops it too.
  std::shared_ptr<util::TaskGroup> deferred;
  // Game artwork and details from the web (covers, Steam and SteamGridDB).
  std::shared_ptr<meta::Service> meta;
  // The matching of games with the manifest's save rules.
  std::shared_ptr<match::Service> match;
  // The snapshot engine: backups, restores, the backup root.
  std::shared_ptr<backup::Engine> backups;
  // How a game is started (its launcher, URI or executable).
  std::shared_ptr<launcher::Service> launcher;
  // The secrets vault of the user data folder (store credentials).
  std::shared_ptr<secrets::Vault> secrets;
  // The store accounts, their syncs and the aggregated library.
  std::shared_ptr<stores::Service> stores;
  // The consoles on the portable-device layer (the switchBackend option, else
  // libmtp) and the group of the console presence watcher, which runs for
  // the whole session (so not in `tasks`, which callers wait on).
  std::shared_ptr<switchmtp::Devices> consoles;
  std::shared_ptr<util::TaskGroup> consoleWatch;
  // The clock of the console features: the presence watcher's polls and the
  // times of console backups (the switchClock option, else the system's);
  // never null.
  const Clock* switchClock = nullptr;
  // The run monitor: the one game session followed at a time.
  std::shared_ptr<gamerun::Monitor> run;
  // The play-time tracker.
  std::shared_ptr<playtime::Service> playtime;
  // The save-folder watcher (started at start-up when "watcherEnabled" is on,
  // switched by WatcherToggle).
  std::shared_ptr<watcher::Service> watcher;
  // The toggle hotkey (shell mode only, else null); stopped right after the
  // display watch.
  std::shared_ptr<hotkey::Service> hotkey;
  // The game pads that drive the interface, and the group of their poll
  // loop, which runs for the whole session; stopped right after the hotkey.
  std::shared_ptr<controller::Service> controller;
  std::shared_ptr<util::TaskGroup> padLoop;
  // The group of the display watch, which runs for the whole session;
  // stopped first.
  std::shared_ptr<util::TaskGroup> displayWatch;
  // The updater and the last update offered to the page.
  std::shared_ptr<UpdateState> updates;
};

// Builds the rows that need no database, from the settings and the options.
// The record has no service of the database. Called when the object is made.
std::shared_ptr<Services> BuildFacilities(const ServiceHost& host);

// Builds every service of the list over the open database `db` in a copy of
// `ground` (none of them fails; the secrets vault may be empty), then puts
// back what an interrupted removal job left (RecoverStorageJobs). Returns
// the record, not yet published. Start-up thread.
std::shared_ptr<Services> BuildServices(const ServiceHost& host, const Services& ground,
                                        std::shared_ptr<sqlite::Store> db);

// Starts, in list order, what runs once the record is published: the
// background update check (when automatic checks are on), the console
// presence watcher, the save-folder watcher when "watcherEnabled" is on
// (WARN "watcher start" when it cannot), the play-time tracker, the pads'
// poll loop, the toggle hotkey and the display watch. Returns without
// waiting for them.
void StartServices(const ServiceHost& host, const Services& s);

// Stops every service in the reverse of the list: the display watch, the
// hotkey, the pads' poll loop, the play-time tracker, the watcher, the tray
// icon, Bluetooth's background work, the run monitor's watches, the console
// watch, the store syncs, the update loop and the task group; then closes
// the database (WARN "close db" on failure). Blocks until every thread of
// theirs has ended. Over a record without a database (BuildFacilities'),
// only the rows that need none stop: the tray and Bluetooth.
void StopServices(const ServiceHost& host, const Services& s);

// The names of the list's rows in build order ("database" first).
std::vector<std::string_view> ServiceOrder();

}  // namespace velmorant::app

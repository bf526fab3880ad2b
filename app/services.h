// The composition root: the one list of the services the application
// object builds at start-up, in build order. Start-up builds them in that
// order and starts what runs in the background once the record is
// published; shut-down stops them in the reverse order, so that a service
// stops before those it was built over (the database closes last). The list
// sees the application object only through what the object hands it (the
// ServiceHost): its settings record, its options and the few calls of its
// own that a row makes, so this file never needs the object's definition.
//
//   ServiceHost host{app, app.cfg(), app.options(), ...};
//   std::shared_ptr<Services> s = BuildServices(host, std::move(db));
//   publish(s);
//   StartServices(host, *s);
//   ...
//   StopServices(host, *s);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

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
}
}  // namespace velmorant

namespace velmorant::app {

class App;
struct AppOptions;
struct UpdateState;

// What the application object hands the service list: what the rows read of
// it, and the object itself, which the list only passes on to the builders
// of the feature files (it sees no more than a declaration of App).
struct ServiceHost {
  App& app;
  // The settings record; never null.
  std::shared_ptr<config::Config> cfg;
  // The object's options, with the launcher and the host facilities filled
  // in; they outlive the services.
  const AppOptions& options;
  // The program runs as the session's shell (then the toggle hotkey exists).
  bool shellMode = false;
  // Ends the tray icon's loop (nothing without a tray), and stops
  // Bluetooth's background work; each at its place in the shut-down.
  std::function<void()> quitTray;
  std::function<void()> stopDevices;
};

// The services `Startup` builds, published together once: either all exist
// or (the database did not open) none does. They are built in the order of
// the one list in services.cpp and stopped in its reverse; a new service is
// a field here and a row there.
struct Services {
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

// Builds every service of the list over the open database `db` (none of
// them fails; the secrets vault may be empty), then puts back what an
// interrupted removal job left (RecoverStorageJobs). Returns the record, not
// yet published. Start-up thread.
std::shared_ptr<Services> BuildServices(const ServiceHost& host, std::shared_ptr<sqlite::Store> db);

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
// theirs has ended.
void StopServices(const ServiceHost& host, const Services& s);

// The names of the list's rows in build order ("database" first).
std::vector<std::string_view> ServiceOrder();

}  // namespace velmorant::app

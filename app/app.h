// The application object: the one object the window framework binds to the
// page. It holds the settings record from the start; `Startup` (the
// framework's start hook) opens the database and builds the services of the
// list in services.h, and `Shutdown` stops them. The page's operations are
// rows of the table in bound_ops.h, each called with the object.
//
// Threads: bound operations arrive on the framework's threads, several at
// once; the object's state is atomics, locks or published once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"
#include "internal/util/error.h"

namespace velmorant {
namespace config {
struct Config;
}
namespace webview {
class Context;
}
namespace desktop {
class Launcher;
}
namespace tray {
class Tray;
}
namespace platform::notify {
class Handle;
}
namespace shellmode {
struct WatchdogOrigin;
}
namespace mtp {
class Backend;
}
namespace controller {
class Service;
struct RepairHooks;
}  // namespace controller
namespace platform::audio {
class AudioSystem;
}
namespace platform::bluetooth {
class BluetoothApi;
}
namespace platform {
class ProcessSystem;
class WindowSystem;
}  // namespace platform
namespace urihandler {
class Handlers;
}
namespace platform::display {
class DisplaySettings;
}
namespace platform::power {
class PowerApi;
}
namespace tvdetect {
struct Lan;
}
namespace releases {
struct Source;
}
namespace updatesplash {
struct LaunchOptions;
}
namespace sunshine {
struct HelperEnv;
class Service;
}  // namespace sunshine
class Clock;
}  // namespace velmorant

namespace velmorant::app {

// The program version of this build.
// (the CMake setting VELMORANT_VERSION).
inline constexpr std::string_view kAppVersion = VELMORANT_VERSION;
// The single-instance lock id, also the address a second process sends to.
inline constexpr std::string_view kLockID = "Velmorant-single-instance";

// The error of every operation whose service did not come up (the database
// did not open).
inline const Error ErrDBNotOpen = Error::Sentinel("база не открыта");

// What the application object is built with besides the settings record: the
// facilities tests and the test build replace. The shipped program leaves
// every one at its default.
class App;

struct AppOptions {
  // How the desktop helpers start programs; null: the system's.
  std::shared_ptr<desktop::Launcher> launcher;
  // The machine's processes, its top-level windows and its URL-scheme
  // handlers (null: this machine's). The object hands them to every part
  // that lists, starts or ends processes, looks at windows or opens URIs.
  std::shared_ptr<platform::ProcessSystem> processes;
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<urihandler::Handlers> uriHandlers;
  // The notification facility of the save-folder watcher; the system's
  // when empty.
  std::function<Result<std::unique_ptr<platform::notify::Handle>>()> watcherOpen;
  // Where the cover service downloads pictures from (Steam's image host,
  // SteamGridDB); empty means the real services.
  std::string steamImagesHost, steamGridDBHost;
  // Where the Steam provider and the Steam sign-in reach Steam (its Web
  // API, its community site and its media host); empty means the real
  // ones.
  std::string steamWebAPI, steamCommunity, steamMedia;
  // The portable-device layer the Switch operations use (null: libmtp) and
  // their clock (the presence watcher's polls, the times of console
  // backups; null: the system clock, else it must outlive the object).
  std::shared_ptr<mtp::Backend> switchBackend;
  const Clock* switchClock = nullptr;
  // The clock of the application's task group (the delay before the
  // start-up size pass); null: the system clock, else it must outlive the
  // object.
  const Clock* taskClock = nullptr;
  // The program runs as the session's shell (the console face, no tray, the
  // toggle hotkey, the window fitted to its monitor). The entry decides it
  // once from the environment (shellModeFromEnv); nothing else reads that.
  bool shellMode = false;
  // The sound server and the Bluetooth stack (null: libpulse and BlueZ), the
  // clock of Bluetooth's search (null: the system clock, else it must
  // outlive the object), and how the settings programs are started (null:
  // desktop::Spawn, reaped).
  std::function<std::unique_ptr<platform::audio::AudioSystem>()> audioSystem;
  std::function<std::unique_ptr<platform::bluetooth::BluetoothApi>()> bluetoothApi;
  const Clock* bluetoothClock = nullptr;
  std::function<Result<pid_t>(const std::vector<std::string>&)> startProgram;
  // Builds the game-pad service around its emit function (null: the
  // machine's pads).
  std::function<std::shared_ptr<controller::Service>(
      std::function<void(std::string_view, const nlohmann::json&)>)>
      newController;
  // What the pad repairs run through: the streaming host's operation guard,
  // its detection and its elevated helper (null: none of them exists here,
  // so a repair fails with the helper's error).
  std::function<controller::RepairHooks(App&)> padRepairHooks;
  // Where shell mode takes a watchdog from when none is installed (null:
  // beside this executable, then the build's release sources).
  std::function<shellmode::WatchdogOrigin()> watchdogOrigin;
  // Switches the session's automatic login on (null: through AccountsService
  // on the system bus).
  std::function<Status()> enableAutomaticLogin;
  // The monitor layout (null: XRandR over $DISPLAY) and the clock of its
  // watch (null: the system clock, else it must outlive the object).
  std::shared_ptr<platform::display::DisplaySettings> displaySettings;
  const Clock* displayClock = nullptr;
  // Lock, suspend and restart (null: logind on the system bus).
  std::function<std::unique_ptr<platform::power::PowerApi>()> powerApi;
  // Where the TV features reach the network (null: the ARP table, SSDP
  // multicast), and how a wake packet is sent (null: wol::Send).
  std::shared_ptr<const tvdetect::Lan> tvLan;
  std::function<Status(const std::string& mac)> sendWake;
  // The release sources of the update check (null: the build's), the
  // executable that an update replaces and a restart starts (empty: the
  // running one), how the update splash is started (null:
  // updatesplash::Launch) and how a restart ends the process (null: _exit).
  std::shared_ptr<const std::vector<releases::Source>> releaseSources;
  std::string selfPath;
  std::function<Status(const updatesplash::LaunchOptions&)> launchSplash;
  std::function<void(int code)> exitProcess;
  // The clock of the background update check and of the check times (null:
  // the system clock, else it must outlive the object).
  const Clock* updateClock = nullptr;
  // The streaming host's machine: its layout, the helper executable, the
  // elevator, the user's services and the clock of its waits and release
  // checks (null: this machine's, from the environment).
  std::shared_ptr<const sunshine::HelperEnv> sunshine;
};

struct DeviceServices;

class App {
 public:
  using Options = AppOptions;

  explicit App(std::shared_ptr<config::Config> c, Options o = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The settings record shared with every service; never null.
  const std::shared_ptr<config::Config>& cfg() const { return cfg_; }
  // The options the object was built with (the launcher and the host
  // facilities filled in).
  const Options& options() const { return opts_; }
  // How the desktop helpers start programs; never null.
  desktop::Launcher& launcher() const { return *opts_.launcher; }
  // The host facilities of the options; never null.
  const std::shared_ptr<platform::ProcessSystem>& processes() const { return opts_.processes; }
  const std::shared_ptr<platform::WindowSystem>& windows() const { return opts_.windows; }
  const std::shared_ptr<urihandler::Handlers>& uriHandlers() const { return opts_.uriHandlers; }
  const std::shared_ptr<platform::display::DisplaySettings>& displaySettings() const {
    return opts_.displaySettings;
  }
  // Whether the program runs as the session's shell (the shellMode option).
  bool shellMode() const { return opts_.shellMode; }

  // Hands over the tray icon of the desktop face. Call only before Startup
  // (the entry does so before the framework runs), from the thread that
  // later starts the framework; never in shell mode. Null: no tray.
  void setTray(std::shared_ptr<tray::Tray> t) { tray_ = std::move(t); }
  // The tray icon (null without one).
  const std::shared_ptr<tray::Tray>& tray() const { return tray_; }

  // The framework context (null before Startup); bound to the page as
  // "Context", which answers {} once it is set and null before.
  std::shared_ptr<webview::Context> ctx() const { return ctx_.load(); }
  // The services (null before Startup and when the database did not open).
  std::shared_ptr<const Services> services() const { return services_.load(); }
  // The services, or ErrDBNotOpen.
  Result<std::shared_ptr<const Services>> need() const;

  // Sends an event through the context; dropped while there is none.
  void emit(std::string_view name, const nlohmann::json& payload) const;

  // The sound server and Bluetooth, made on first use (app_devices.cpp):
  // neither needs the database, so they answer without it too.
  DeviceServices& devices();
  // The streaming host's service (its status, release check and jobs, one
  // at a time), made on first use (app_sunshine_windows.cpp): it needs no
  // database, and takes the vault and the task group when they exist.
  sunshine::Service& sunshine();
  // Stops Bluetooth's background work (a search, a pairing) and waits for
  // it, when the devices were made; later scans and pairings are refused.
  // The shut-down calls it at its place among the services.
  void stopDevices();

  // The library scan's slot: a held lock while no other scan holds it, else
  // an empty one. The scan keeps it for its whole run.
  std::unique_lock<std::mutex> tryScanSlot() { return std::unique_lock(scanMu_, std::try_to_lock); }
  // Held by a launch from its check that no game is active until the run
  // monitor watches the new game, so two launches at once cannot both pass
  // the check; the second waits and is then refused.
  std::unique_lock<std::mutex> launchSlot() { return std::unique_lock(launchMu_); }
  // What IsScanning answers: set by the scan while it holds the slot.
  bool scanning() const { return scanning_.load(); }
  void setScanning(bool on) { scanning_.store(on); }

  // A quit asked for by the user (the tray, the page): the before-close
  // hook lets the window close once it is set. Any thread.
  void requestQuit() { quitRequested_.store(true); }
  bool quitRequested() const { return quitRequested_.load(); }

  // The running game and its window, for the toggle hotkey.
  GameFocus& game() { return game_; }
  // Set while a monitor pick spans the window over every monitor: nothing
  // re-fits the window to one monitor meanwhile. Any thread.
  std::atomic<bool>& pickSpanning() { return pickSpanning_; }
  // The removal of an installed game: one at a time, cancellable.
  JobSlot& removal() { return removal_; }

  // The framework's start hook: runs once; later calls do nothing. Keeps
  // `ctx`, opens the database (on failure: ERROR "open db" and no service),
  // builds and publishes the services, starts the watcher when
  // "watcherEnabled" is on (WARN "watcher start" when it cannot), starts the
  // start-up reconcile and, 15 s later on the task clock, the size pass of
  // the installations (unforced, each figure sent as "inst:size") on tasks
  // of their own, and logs INFO "startup complete". Returns without waiting
  // for its tasks.
  void Startup(webview::Context& ctx);
  // The framework's shut-down hook: runs once, after Startup; later calls do
  // nothing. Stops the services in the reverse of the list in services.cpp:
  // the display watch, the hotkey, the pads' poll loop, then the play-time
  // tracker (so that the last session ends when the program does, not after
  // the watcher's last backup), the watcher, the tray, Bluetooth's
  // background work, the run monitor's watches, the console watch, the
  // store syncs, the update loop and every task of the group (scans,
  // enrichment, moves, the start-up tasks, hand-off work, streaming-host
  // requests), then closes the database. Blocks until all of them have
  // ended.
  void Shutdown();
  // Waits until the tasks that Startup began and that end by themselves (the
  // start-up reconcile) have ended; returns at once when no service came up.
  // For tests that must not race with them.
  void WaitStartupTasks();

  // Bound operations of the desktop helpers.
  Result<std::string> PickFolder(const std::string& title);
  void Toast(const std::string& level, const std::string& message);
  Status OpenURL(const std::string& address);
  Status ShowItemInFolder(const std::string& path);

 private:
  const std::shared_ptr<config::Config> cfg_;
  Options opts_;
  std::shared_ptr<tray::Tray> tray_;
  std::atomic<std::shared_ptr<webview::Context>> ctx_;
  std::atomic<std::shared_ptr<const Services>> services_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::latch startupTasksDone_{1};
  std::mutex scanMu_;
  std::mutex launchMu_;
  std::atomic<bool> scanning_{false};
  std::atomic<bool> quitRequested_{false};
  GameFocus game_;
  JobSlot removal_;
  std::atomic<bool> pickSpanning_{false};
  std::mutex devicesMu_;
  std::atomic<std::shared_ptr<DeviceServices>> devices_;
  std::atomic<std::shared_ptr<sunshine::Service>> sunshine_;
};

// Opens `address` in the default browser: only http, https and the store
// clients' schemes; anything else fails with "address not allowed: <address>".
// Returns the start error of the opener.
Status browse(App& app, const std::string& address);

// Shows `path` (Windows form; relative ones are taken from the current
// folder) in the file manager: a folder opens, a file opens its folder with
// it selected, a missing path opens its nearest existing parent. Fails with
// "empty path", "path does not exist: <path>", or, when the file manager and
// the fallback both fail, "explorer: <first>; fallback: <second>". The
// fallback opens the folder (a file's own folder): it never runs a file.
Status openInExplorer(App& app, const std::string& path);

// Removes the rollback files of an earlier self-update beside the running
// executable ("<exe>.old" and ".<name>.old"), logging each removal.
void cleanupOldExe();

}  // namespace velmorant::app

// The application object: the one object the window framework binds to the
// page. It holds the settings record from the start; `Startup` (the
// framework's start hook) opens the database and builds the services of the
// list in services.h, and `Shutdown` stops them. The page's operations are
// rows of the table in bound_ops.h, each called with the object.
//
// Threads: bound operations arrive on the framework's threads, several at
// once; the object's state is atomics, locks or published once.
#pragma once

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_options.h"
#include "app/services.h"
#include "internal/util/error.h"

namespace velmorant {
namespace config {
struct Config;
}
namespace webview {
class Context;
}
namespace tray {
class Tray;
}
namespace sunshine {
class Service;
}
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
  // A folder the user typed where no folder dialog can open (the page in a
  // browser): an absolute host path ("/home/me/Backups") or Windows path,
  // given back in the Windows form as the dialog's answer would be. Fails
  // with "укажите папку" (empty), "укажите полный путь к папке: <text>"
  // (relative) or "папка не найдена: <path>" (not an existing folder).
  Result<std::string> CheckTypedFolder(const std::string& typed);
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
// the fallback both fail, "file manager: <first>; fallback: <second>". The
// fallback opens the folder (a file's own folder): it never runs a file.
Status openInExplorer(App& app, const std::string& path);

// Removes the rollback files of an earlier self-update beside the running
// executable ("<exe>.old" and ".<name>.old"), logging each removal.
void cleanupOldExe();

}  // namespace velmorant::app

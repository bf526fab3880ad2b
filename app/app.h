// The application object: the one object the window framework binds to the
// page. It holds the settings record from the start; `Startup` (the
// framework's start hook) opens the database and builds the services, and
// `Shutdown` stops them. Every bound operation is a row of one table (name ->
// handler(App&, JSON arguments) -> JSON result or error), filled by the
// feature files of this folder through `BoundOps`:
//
//   // app_backup.cpp
//   static const BoundOps kOps({
//       {"BackupGame", [](App& app, const nlohmann::json& args) -> Result<nlohmann::json> {
//          auto s = app.need();
//          if (!s) return Fail(s.error());  // "база не открыта"
//          ...
//        }},
//   });
//
// Threads: bound operations arrive on the framework's threads, several at
// once; the object's state is atomics, locks or published once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/platform/webview/bridge.h"
#include "internal/util/error.h"

namespace velmorant {
namespace sqlite {
class Store;
}
namespace webview {
class Context;
class Bindings;
}  // namespace webview
namespace desktop {
class Launcher;
}
namespace launcher {
class Service;
}
namespace backup {
class Engine;
}
namespace gamerun {
class Monitor;
}
namespace match {
class Service;
}
namespace meta {
class Service;
}
namespace util {
class TaskGroup;
}
namespace watcher {
class Service;
}
namespace tray {
class Tray;
}
namespace platform::notify {
class Handle;
}
namespace playtime {
class Service;
}
namespace hotkey {
class Service;
}
namespace secrets {
class Vault;
}
namespace stores {
class Service;
}
namespace mtp {
class Backend;
}
namespace controller {
class Service;
struct RepairHooks;
}  // namespace controller
namespace switchmtp {
class Devices;
}
class Clock;
}  // namespace velmorant

namespace velmorant::app {

// The program version of this build.
inline constexpr std::string_view kAppVersion = "v0.19.11";
// The single-instance lock id, also the address a second process sends to.
inline constexpr std::string_view kLockID = "Velmorant-single-instance";

// The error of every operation whose service did not come up (the database
// did not open).
inline const Error ErrDBNotOpen = Error::Sentinel("база не открыта");

// The services `Startup` builds, published together once: either all exist
// or (the database did not open) none does. Later services join this record.
struct Services {
  std::shared_ptr<sqlite::Store> db;
  std::shared_ptr<launcher::Service> launch;
  std::shared_ptr<gamerun::Monitor> run;
  std::shared_ptr<meta::Service> meta;
  std::shared_ptr<match::Service> match;
  std::shared_ptr<backup::Engine> bk;
  // The application's task group: every task a bound operation starts (and
  // the work a scan leaves running) runs in it, and the loops of the watcher
  // and the play-time tracker in child groups of it; Shutdown stops it (and
  // so every one of them) before the database closes.
  std::shared_ptr<util::TaskGroup> tasks;
  // The save-folder watcher (started at start-up when "watcherEnabled" is on,
  // switched by WatcherToggle).
  std::shared_ptr<watcher::Service> watch;
  // The play-time tracker, started with the services and stopped before
  // the task group.
  std::shared_ptr<playtime::Service> playtime;
  // The toggle hotkey (shell mode only, else null); stopped first.
  std::shared_ptr<hotkey::Service> hotkey;
  // The secrets vault of the user data folder (store credentials).
  std::shared_ptr<secrets::Vault> secrets;
  // The store accounts, their syncs and the aggregated library; stopped
  // before the task group.
  std::shared_ptr<stores::Service> stores;
  // The consoles on the portable-device layer (the switchBackend option, else
  // libmtp) and the group of the console presence watcher, which runs for
  // the whole session (so not in `tasks`, which callers wait on).
  std::shared_ptr<switchmtp::Devices> sw;
  std::shared_ptr<util::TaskGroup> swWatch;
  // The game pads that drive the interface, and the group of their poll
  // loop, which runs for the whole session.
  std::shared_ptr<controller::Service> controller;
  std::shared_ptr<util::TaskGroup> padLoop;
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

// What the application object is built with besides the settings record: the
// facilities tests and the test build replace. The shipped program leaves
// every one at its default.
class App;

struct AppOptions {
  // How the desktop helpers start programs; null: the system's.
  std::shared_ptr<desktop::Launcher> launcher;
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
  // Builds the game-pad service around its emit function (null: the
  // machine's pads).
  std::function<std::shared_ptr<controller::Service>(
      std::function<void(std::string_view, const nlohmann::json&)>)>
      newController;
  // What the pad repairs run through: the streaming host's operation guard,
  // its detection and its elevated helper (null: none of them exists here,
  // so a repair fails with the helper's error).
  std::function<controller::RepairHooks(App&)> padRepairHooks;
};

class App {
 public:
  using Options = AppOptions;

  explicit App(std::shared_ptr<config::Config> c, Options o = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The settings record shared with every service; never null.
  const std::shared_ptr<config::Config>& cfg() const { return cfg_; }
  // The options the object was built with (the launcher filled in).
  const Options& options() const { return opts_; }
  // How the desktop helpers start programs; never null.
  desktop::Launcher& launcher() const { return *opts_.launcher; }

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

  // The library scan's slot: a held lock while no other scan holds it, else
  // an empty one. The scan keeps it for its whole run.
  std::unique_lock<std::mutex> tryScanSlot() { return std::unique_lock(scanMu_, std::try_to_lock); }
  // What IsScanning answers: set by the scan while it holds the slot.
  bool scanning() const { return scanning_.load(); }
  void setScanning(bool on) { scanning_.store(on); }

  // A quit asked for by the user (the tray, the page): the before-close
  // hook lets the window close once it is set. Any thread.
  void requestQuit() { quitRequested_.store(true); }
  bool quitRequested() const { return quitRequested_.load(); }

  // The running game and its window, for the toggle hotkey.
  GameFocus& game() { return game_; }
  // The removal of an installed game: one at a time, cancellable.
  JobSlot& removal() { return removal_; }

  // The framework's start hook: runs once; later calls do nothing. Keeps
  // `ctx`, opens the database (on failure: ERROR "open db" and no service),
  // builds and publishes the services, starts the watcher when
  // "watcherEnabled" is on (WARN "watcher start" when it cannot), starts the
  // start-up reconcile on a task and logs INFO "startup complete". Returns
  // without waiting for its tasks.
  void Startup(webview::Context& ctx);
  // The framework's shut-down hook: runs once, after Startup; later calls do
  // nothing. Stops and joins the watcher, the tray, the run monitor's watches
  // and every task of the group (scans, enrichment, moves, the start-up
  // reconcile, hand-off work), then closes the database. Blocks until all of
  // them have ended.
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
  std::atomic<bool> scanning_{false};
  std::atomic<bool> quitRequested_{false};
  GameFocus game_;
  JobSlot removal_;
};

// The arguments of one call of a bound operation (a JSON array, in order),
// decoded into Results. A wrong kind fails with a plain text naming the
// operation and the argument, counted from 1: "GetGame: argument 1: expected
// text" ("expected whole number", "expected true or false"); null or absent
// reads as "", 0 or false.
//
//   auto a = args.Get<std::string, bool>();
//   if (!a) return Fail(a.error());
//   auto [id, hidden] = *a;
class Args {
 public:
  Args(std::string_view op, const nlohmann::json& args) : op_(op), args_(args) {}

  Result<std::string> Text(size_t i) const;
  Result<int64_t> Int(size_t i) const;
  Result<bool> Flag(size_t i) const;
  // Arguments 0, 1, ... as the kinds given (std::string, int64_t, bool); the
  // first that fails gives the error.
  template <class... T>
  Result<std::tuple<T...>> Get() const {
    return getAll<T...>(std::index_sequence_for<T...>{});
  }

  // Decodes the arguments as Get does and calls `fn` with them; the
  // decoding error, without calling `fn`, otherwise.
  template <class... T, class F>
  auto With(F&& fn) const -> std::invoke_result_t<F&, T...> {
    auto a = Get<T...>();
    if (!a) return Fail(a.error());
    return std::apply(fn, std::move(*a));
  }

  // The arguments as they came (operations that read them as a record).
  const nlohmann::json& json() const { return args_; }
  operator const nlohmann::json&() const { return args_; }

 private:
  Status read(size_t i, std::string& v) const;
  Status read(size_t i, int64_t& v) const;
  Status read(size_t i, bool& v) const;
  template <class... T, size_t... I>
  Result<std::tuple<T...>> getAll(std::index_sequence<I...>) const {
    std::tuple<T...> out;
    Status st = Ok();
    ((st = st ? read(I, std::get<I>(out)) : st), ...);
    if (!st) return Fail(st.error());
    return out;
  }

  std::string_view op_;
  const nlohmann::json& args_;
};

// A bound operation of the application object and the table that collects
// them.
using OpFunc = std::function<Result<nlohmann::json>(App&, const Args& args)>;

// The answer of an operation without a result: null, or the status's error.
inline Result<nlohmann::json> NoResult(const Status& s) {
  if (!s) return Fail(s.error());
  return nlohmann::json();
}

class BoundOps {
 public:
  // Adds the rows to the table (call from a static object of a feature
  // file). A name added twice keeps the later row.
  explicit BoundOps(std::initializer_list<std::pair<const char*, OpFunc>> rows);
};

// An operation that writes its answer as JSON text itself (a large answer
// the page asks for often: no tree is built, and the server sends the text
// as it stands), and the rows that add such operations to the same table.
using OpTextFunc = std::function<Result<webview::JSONText>(App&, const Args& args)>;

class BoundTextOps {
 public:
  explicit BoundTextOps(std::initializer_list<std::pair<const char*, OpTextFunc>> rows);
};

// Binds every row of the table to `app`.
void BindAll(App& app, webview::Bindings& bindings);
// The names of every bound operation, in byte order.
std::vector<std::string> BoundNames();
// Calls the bound operation `name` with `args` as the page would (the text
// of a text operation parsed); fails with "unknown operation: <name>" when
// there is none.
Result<nlohmann::json> CallBound(App& app, const std::string& name,
                                 const nlohmann::json& args = nlohmann::json::array());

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

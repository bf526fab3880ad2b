// Package watcher: automatic backups after a game's saves change. It watches
// the folders of every save location whose watch flag is set, waits until a
// location has been quiet for the configured quiet time ("watcherDebounceMs",
// at least 30 s), and then has the snapshot engine back up the whole game
// with the trigger "auto" - never while the game runs (it tries again every
// 60 s). The folder set follows the database at start, every 5 minutes,
// after the notification facility lost events and when the owner calls
// refreshWatches (after a scan); a folder created inside a watched one is
// registered at once. The backup root's own folders are never watched and
// its writes are never a change.
//
//   auto w = std::make_unique<watcher::Service>(cfg, *store, *engine,
//                                               watcher::Options{.runState = activeGame});
//   if (Status s = w->Start(appTasks); !s) logging::Warn("watcher start", {{"err", s.error()}});
//   ...
//   w->Stop();  // ends its tasks; every pending timer is dropped
//
// Threads: Start, Stop and IsRunning may be called from any thread. The
// service runs an event task, a refresh task and a timer task in a child of
// the task group it is started in; Stop, or the Cancel or Stop of that
// group, ends them and waits for them, cutting short a backup under way
// (which leaves no archive behind).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "internal/backup/engine.h"
#include "internal/platform/notify/notify.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"
#include "internal/util/task_group.h"

namespace velmorant::config {
struct Config;
}
namespace velmorant::sqlite {
class Store;
}
namespace velmorant::platform {
class ProcessSystem;
}

namespace velmorant::watcher {

using OpenFunc = std::function<Result<std::unique_ptr<platform::notify::Handle>>()>;

struct Options {
  const Clock* clock = nullptr;  // quiet times and refreshes; the system clock when null
  // The game being launched or run right now; a game it names counts as
  // running besides the process test of its installations. May be empty.
  backup::RunStateFunc runState;
  OpenFunc open;  // the notification facility; platform::notify::Open when empty
  // The process list that tells whether a game runs; platform::Processes()
  // when null.
  std::shared_ptr<platform::ProcessSystem> procs;
  // Called on the service's tasks after a change event was handled, after a
  // rescan and after an expired timer ran (tests wait on them). May be empty.
  std::function<void(const std::string& path)> afterEvent;
  // Called on the timer task when an automatic backup of a location failed,
  // once per location and cause: the same failure again stays quiet until
  // that location's backup works or fails otherwise. May be empty.
  std::function<void(const std::string& gameName, const backup::LocationFailure& failure)>
      onBackupFailed;
  std::function<void()> afterRescan;
  std::function<void(const std::string& locationID)> afterExpiry;
};

class Service {
 public:
  // The settings record, the store and the engine must outlive the service.
  // Prefer `New`. Nothing starts here.
  Service(config::Config& cfg, sqlite::Store& db, backup::Engine& bk, Options opts = {});
  ~Service();  // stops
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts watching on tasks of a child group of `tasks` (which must outlive
  // the service's run) and registers the folders once before it returns
  // (INFO "watcher started"). Success without effect when running. Fails
  // with the facility's error when no handle can be opened; the service
  // stays stopped. When `tasks` is cancelled or stopped the tasks end, but
  // the service counts as running until Stop.
  Status Start(util::TaskGroup& tasks);
  // Stops watching, drops every pending timer, ends the tasks (a backup
  // under way included) and waits for them (INFO "watcher stopped"). No
  // effect when stopped.
  void Stop();
  bool IsRunning() const;

  // The registered folders and the location each belongs to (a copy).
  std::map<std::string, std::string> Watched() const;

  // ---- the service's own steps, public for the tests of this package ----

  // Rebuilds the set of registered folders from the database. Any thread;
  // what the owner calls after a scan changed the watch flags.
  void refreshWatches();
  // Finds the event's save location and restarts its quiet time; a folder
  // created inside a watched one is registered for the same location.
  void handleEvent(const platform::notify::Event& ev);
  // A timer of the location expired: defers while the game runs, else backs
  // up under `ctx`.
  void fireBackup(const Context& ctx, const std::string& locationID);
  bool isAnyInstallRunning(const std::string& gameID);
  // Whether a process with this executable file name runs (case-insensitive).
  bool isProcessRunning(const std::string& exeName) const;
  // The part after the last backslash or slash.
  static std::string basename(const std::string& path);

 private:
  void eventLoop(const Context& ctx, platform::notify::Handle* h);
  void refreshLoop(const Context& ctx);
  void timerLoop(const Context& ctx);
  // Registers the folders in `wanted` that are not registered yet; counts
  // the locations the system's watch limit left out. Takes mu.
  void registerLocked(const std::map<std::string, std::string>& wanted, size_t& unwatched);
  void reportLimit(size_t unwatched);
  // Puts `id`'s one-shot timer at `d` from now, replacing a pending one. Takes mu.
  void setTimerLocked(const std::string& id, Clock::Duration d);
  // The location whose registered folder holds `path`; "" when none. Takes mu.
  std::string matchLocation(const std::string& path) const;

  config::Config& cfg_;
  sqlite::Store& db_;
  backup::Engine& bk_;
  Options opts_;
  const Clock& clock_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable_any timersChanged_;
  std::unique_ptr<platform::notify::Handle> fsw_;
  std::unordered_map<std::string, Clock::SteadyTime> timers_;  // location id -> deadline
  std::map<std::string, std::string> watched_;                 // folder -> location id
  std::unordered_map<std::string, std::string> lowerIndex_;    // lower-cased folder -> folder
  std::shared_ptr<std::stop_source> wakeTimer_;                // ends the timer task's sleep
  std::unique_ptr<util::TaskGroup> tasks_;                     // while running
  bool running_ = false;
  bool limitReported_ = false;  // the watch limit was logged since Start
  // Per location id, the cause of its last failed automatic backup that was
  // reported. Used by the timer task only.
  std::map<std::string, std::string> failureReported_;
};

}  // namespace velmorant::watcher

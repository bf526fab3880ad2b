// The application object: the one object the window framework binds to the
// page. It builds the services that need no database when it is made;
// `Startup` (the framework's start hook) opens the database and builds the
// rest of the list in services.h, and `Shutdown` stops them. The page's
// operations are rows of the table in bound_ops.h, each called with the
// object and passing on only what its body uses: the window's record
// (face()), the services that need no database (facilities()) or the
// published ones (need()).
//
// Threads: bound operations arrive on the framework's threads, several at
// once; the object's state is atomics, locks or published once.
#pragma once

#include <atomic>
#include <latch>
#include <memory>
#include <string>

#include "app/app_options.h"
#include "app/face.h"
#include "app/services.h"
#include "app/version.h"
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
}  // namespace velmorant

namespace velmorant::app {

class App {
 public:
  using Options = AppOptions;

  // Builds the services that need no database (services.cpp) from `c` and
  // `o`.
  explicit App(std::shared_ptr<config::Config> c, Options o = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // What the features are handed: the window's record, the services that
  // need no database (never null), and the published services (null before
  // Startup and when the database did not open), or ErrDBNotOpen.
  Face& face() { return face_; }
  const Face& face() const { return face_; }
  const Facilities& facilities() const { return *ground_; }
  std::shared_ptr<const Services> services() const { return services_.load(); }
  Result<std::shared_ptr<const Services>> need() const;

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

  // Hands over the tray icon of the desktop face. Call only before Startup
  // (the entry does so before the framework runs), from the thread that
  // later starts the framework; never in shell mode. Null: no tray.
  void setTray(std::shared_ptr<tray::Tray> t) { face_.setTray(std::move(t)); }

 private:
  ServiceHost host(std::shared_ptr<config::Config> cfg);

  Options opts_;
  Face face_;
  std::shared_ptr<const Services> ground_;
  std::atomic<std::shared_ptr<const Services>> services_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::latch startupTasksDone_{1};
};

}  // namespace velmorant::app

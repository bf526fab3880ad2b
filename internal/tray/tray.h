// Package tray: the program's icon in the notification area (desktop face
// only) with its menu: bring the window back, back up every save, open the
// backup folder, switch the save watcher, quit. It reaches the application
// only through `AppController`.
//
//   auto t = std::make_shared<tray::Tray>(platform::tray::SystemHost());
//   t->Init(icoBytes, controller);
//   std::jthread loop([t] { t->Run(); });  // blocks until the tray ends
//   ...
//   t->Quit();  // from the shut-down hook, the entry or the Quit item
//
// Threads: every operation may be called from any thread. Clicks are handled
// one at a time on a click task of the tray's own; "back up all" runs on a
// task of its own per click.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/tray/host.h"
#include "internal/util/error.h"

namespace velmorant::webview {
class Context;
}
namespace velmorant::util {
class TaskGroup;
}

namespace velmorant::tray {

// What the tray asks of the application; every operation is safe from any
// thread.
class AppController {
 public:
  virtual ~AppController() = default;
  virtual Result<int64_t> BackupAll() = 0;
  // The framework context; null before start-up.
  virtual std::shared_ptr<webview::Context> Context() = 0;
  virtual bool IsWatcherEnabled() = 0;
  virtual Status OpenBackupFolder() = 0;
  virtual void QuitApp() = 0;
  virtual Status WatcherToggle(bool on) = 0;
};

// The ids of the menu items as the host reports their clicks.
inline constexpr std::string_view kItemOpen = "open";
inline constexpr std::string_view kItemBackupAll = "backupAll";
inline constexpr std::string_view kItemBackupFolder = "backupFolder";
inline constexpr std::string_view kItemWatcher = "watcher";
inline constexpr std::string_view kItemQuit = "quit";

// The largest PNG image of an ICO file whose images are stored as PNG; the
// bytes unchanged when they are a PNG already; "" when there is none.
std::string LargestPng(std::string_view ico);

class Tray {
 public:
  explicit Tray(std::unique_ptr<platform::tray::Host> host);
  // Ends the tray and waits for its click task and backup tasks.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Keeps the icon (ICO or PNG bytes) and the controller; call before Run.
  void Init(std::string icon, std::shared_ptr<AppController> controller);
  // Shows the icon and serves its menu until the tray ends (Quit or the Quit
  // item), then waits for the click task and the backups the menu started;
  // then INFO "tray exited". Without a notification area it logs INFO
  // "tray unavailable" with "reason" and returns: the program runs without a
  // tray. An ended tray does not run again.
  void Run();
  // Ends the tray; only the first call has an effect; harmless when the
  // tray never ran. Does not wait for running backups.
  void Quit();
  // Ticks or clears the watcher checkbox; nothing before the menu is built.
  void SyncWatcherState(bool on);

 private:
  platform::tray::Spec buildMenu();
  void onClick(const std::string& id);
  void clickLoop();
  void handle(const std::string& id);

  std::unique_ptr<platform::tray::Host> host_;
  std::shared_ptr<util::TaskGroup> backups_;
  std::string icon_;
  std::shared_ptr<AppController> ctl_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> clicks_;
  bool menuBuilt_ = false;
  bool watcherChecked_ = false;
  bool ended_ = false;
  bool ran_ = false;
  std::jthread clickTask_;
};

}  // namespace velmorant::tray

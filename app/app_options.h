// What the application object is built with besides the settings record:
// the facilities that tests and the test build replace. Apart from app.h so
// that the service list (services.cpp) reads the options without the
// object's definition.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/desktop/desktop.h"
#include "internal/util/error.h"

namespace velmorant {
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
}
class Clock;
}  // namespace velmorant

namespace velmorant::app {

// What the application object is built with besides the settings record: the
// facilities tests and the test build replace. The shipped program leaves
// every one at its default.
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
  std::function<Result<desktop::ProcessID>(const std::vector<std::string>&)> startProgram;
  // Builds the game-pad service around its emit function (null: the
  // machine's pads).
  std::function<std::shared_ptr<controller::Service>(
      std::function<void(std::string_view, const nlohmann::json&)>)>
      newController;
  // What the pad repairs run through: the streaming host's operation guard,
  // its detection and its elevated helper (null: none of them exists here,
  // so a repair fails with the helper's error).
  std::function<controller::RepairHooks()> padRepairHooks;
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

}  // namespace velmorant::app

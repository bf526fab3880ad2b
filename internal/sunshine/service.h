// The streaming host as one service of the program: its status record, the
// release check with its cache, and the jobs that change the host (install
// or update, a new login, a restart, publishing and clearing the library, the
// gamepad type), one at a time under a single-operation guard. It needs no
// database: the vault and the task group are asked for when a job runs.
//
//   sunshine::Service host({.cfg = cfg, .vault = vaultOf, .tasks = tasksOf,
//                           .library = [&] { return ListGames(app); },
//                           .emit = sendToPage});
//   if (Result<void> st = host.Sync(); !st) ... st.error() ...
//
// Events: "sunshine:progress" (one line of a job, text) and
// "sunshine:status" (the status record, after a check and around each job).
// Threads: any; the jobs block until they end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/platform/machine/machine.h"
#include "internal/sunshine/apps.h"
#include "internal/sunshine/client.h"
#include "internal/sunshine/creds.h"
#include "internal/sunshine/helper.h"
#include "internal/sunshine/release.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::config {
class Config;
}
namespace velmorant::secrets {
class Vault;
}
namespace velmorant::util {
class TaskGroup;
}

namespace velmorant::sunshine {

// The refusal of a job while another one runs.
inline const Error ErrBusy = Error("операция с Sunshine уже выполняется");

// Where the published games' places come from: the covers folder (Windows
// form), this program's path (the preparation command), the Wine prefix, the
// map from a Windows path to a host path ("" when it has none), and whether a
// host file is a Windows program (null: none is).
struct PublishPlaces {
  std::string coversDir;
  std::string self;
  std::string prefix;
  std::function<std::string(const std::string& winPath)> hostPath;
  std::function<bool(const std::string& hostPath)> windowsProgram;
};

// The library games the host publishes, in library order: a game is left
// out when it is hidden, has no installation, or has neither an executable
// nor a launch address; of several installations the one the launcher picks
// is published, started by the launcher's road: a Steam game through the
// client that has it (the Windows Steam through Wine's "start" in the prefix,
// the native client through the desktop's opener), another game by its
// executable (a Windows program, "MZ", through Wine in its Windows form),
// else by its address. An executable path ending in the no-executable marker
// counts as none. The cover goes along only when its file is there.
std::vector<SyncGame> GamesToPublish(const std::vector<domain::GameView>& library,
                                     const PublishPlaces& places);

class Service {
 public:
  struct Deps {
    // The settings record (release sources, backup root, covers, data
    // folder); never null.
    std::shared_ptr<config::Config> cfg;
    // The Windows machine, in whose prefix the published Windows games
    // run; never empty.
    platform::MachineSource machine;
    // The host's machine (null: this machine's, from the environment, with
    // the settings' data folder).
    std::shared_ptr<const HelperEnv> env;
    // The login's vault (null, or a null answer: no login can be kept).
    std::function<std::shared_ptr<secrets::Vault>()> vault;
    // The program's task group, in which every request runs so that its
    // shut-down ends one in flight (null, or a null answer: requests run
    // under a context of their own).
    std::function<std::shared_ptr<util::TaskGroup>()> tasks;
    // The library to publish; its failure fails a sync and a first install.
    std::function<Result<std::vector<domain::GameView>>()> library;
    // Sends an event; `payload` is called only when someone listens. Null
    // drops the events.
    std::function<void(std::string_view name, const std::function<nlohmann::json()>& payload)> emit;
  };

  explicit Service(Deps d);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The host's machine for this program (the env option, else this
  // machine's with the settings' data folder).
  HelperEnv Env() const;
  // Whether the host is installed.
  bool Installed() const;

  // The status record ("sunshine:status" payload): installed, version,
  // serviceRunning, webUrl, appsPath, managed, latest, updateAvailable,
  // releaseUrl, checkedAt, checkError (only after a failed check), hasCreds,
  // configExists, busy. Asks the user's service manager.
  nlohmann::ordered_json StatusRecord() const;

  // Asks for the latest release unless the last check is under 6 hours old
  // (or `force`); sends the status after a check that ran. Never fails: a
  // failed check is kept as the record's checkError and logged.
  void CheckRelease(bool force);

  // Runs `job` unless another job runs (ErrBusy); busy status events before
  // and after.
  Result<void> Exclusive(const std::function<Result<void>()>& job);

  // Installs the latest release, or updates an installed host to it (its
  // configuration backed up first). A clean install makes a new login and
  // publishes the library. Under the guard.
  Result<void> Install();
  // Gives the host a new login; the vault keeps the new one only once the
  // host has it. Under the guard.
  Result<void> ResetLogin();
  // Restarts the host ("Sunshine не установлен" when it is not). Under the
  // guard.
  Result<void> Restart();
  // Publishes the library (Sync) or removes every published game and its
  // cover (Clear), the host's list backed up first ("Sunshine не
  // обнаружен" when it is not installed). Under the guard.
  Result<void> Sync();
  Result<void> Clear();
  // Switches the host's gamepad type to one of its enabled options, its
  // configuration backed up first. Under the guard.
  Result<void> SetGamepad(const std::string& type);
  // Runs a pad's rebuild through the helper (no restart).
  Result<void> Rebuild(const std::string& deviceID,
                       const std::function<void(const std::string&)>& emit);

  // The stored login, and keeping a typed one: checked against the host
  // first (the pinned certificate forgotten, so that it is fetched anew),
  // kept only when the host accepts it; the status is sent after.
  Result<Creds> Login() const;
  Result<void> SetLogin(const std::string& user, const std::string& pass);

  // Runs `fn` with a client of the stored login ("Velmorant не знает логин
  // Sunshine — введи его или сбрось" without one), in the task group.
  Result<nlohmann::json> WithClient(const std::function<Result<nlohmann::json>(const Client&)>& fn);

  // The host's web address.
  std::string WebURL() const;

 private:
  // Runs `fn` with the task group's context (fails when it is stopped), or
  // with a context of its own without a group.
  Result<void> inTasks(const std::function<Result<void>(const Context&)>& fn) const;
  // The vault as it is now (null for none).
  std::shared_ptr<secrets::Vault> vault() const;
  ReleaseSource releaseSource() const;
  void line(const std::string& text) const;
  Emit progress() const;
  void sendStatus() const;
  void setBusy(bool on);
  Result<Client> client(const Context& ctx) const;
  void verifyLogin(const HelperEnv& env, const Context& ctx) const;
  std::string backupDir(const std::string& tag) const;
  Result<std::vector<SyncGame>> games() const;
  Result<void> syncOrClear(bool clear);
  Result<void> install();
  Result<void> resetLogin();

  Deps d_;
  mutable std::mutex mu_;  // over the next four fields; never held across a request or an event
  std::optional<Release> latest_;
  int64_t checkedAt_ = 0;  // Unix seconds of the last check that ran, 0 for none
  std::string checkErr_;
  bool busyFlag_ = false;
  std::mutex busy_;  // only ever tried: held for the whole of one job
};

}  // namespace velmorant::sunshine

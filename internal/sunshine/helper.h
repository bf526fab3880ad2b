// The helper process that changes the host: the program writes a request
// file and runs its own executable with "--sunshine-helper <request>" as the
// user; the helper performs the asked steps in a fixed order and writes a
// log that `Apply` relays line by line while it waits. Only the package
// installation runs as root: the helper asks the elevator (pkexec) to run
// "<self> --sunshine-install <package> <sha256> <size>", which copies the package
// into a fresh root-owned folder, checks the copy's digest again and only
// then installs it with apt-get. Nothing else, and no file of the user's,
// is touched as root.
//
// Request members (in this order; empty ones left out except "restart" and
// "log"): "backupTo", "msi" (the package), "msiSha256", "msiSize", "msiLog", "creds"
// {"user","pass"}, "apps" (the staged list), "covers", "clearCovers",
// "rebuild" (a pad's device id), "restart", "certOut", "log".
//
// Helper exit codes: 0 all done, 1 a step failed (the log's last line says
// which), 2 no request path, 3 the request could not be read, 4 it is not a
// valid request, 5 the log could not be created, 6 the elevation was
// dismissed, refused or is not available.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/service/service.h"
#include "internal/sunshine/apps.h"
#include "internal/sunshine/client.h"
#include "internal/sunshine/release.h"
#include "internal/util/clock.h"

namespace velmorant::sunshine {

// What the helper and its caller run with.
struct HelperEnv {
  Layout layout;
  // The executable started as the helper and asked for the elevated steps
  // ("" = this program's own).
  std::string self;
  // The elevator's command before "<self> --<mode> ...".
  std::vector<std::string> elevator = {"pkexec"};
  // Whether a helper that already runs as root skips the elevator.
  bool directWhenRoot = true;
  // The user's services (null = the systemd user manager).
  std::function<Result<std::unique_ptr<service::Services>>()> services;
  // Ends the host's leftover processes (null = this user's processes named
  // "sunshine", SIGTERM then SIGKILL).
  std::function<void()> endLeftovers;
  // apt-get, as the root step runs it.
  std::string aptGet = "/usr/bin/apt-get";
  // The folder in which the root step makes its own temporary folder.
  std::string installTemp = "/run";
  // The clock of the waits and time-outs of the helper and its steps.
  const Clock* clock = &SystemClock();
  // Where the caller looks up the host's releases ("" = the setting
  // "sunshineReleaseApi", else GitHub's API).
  std::string releaseAPI;
};

// One helper run's content.
struct ApplyRequest {
  std::string backupTo;
  std::string package;        // a verified package to install
  std::string packageSHA256;  // its digest, checked again by the root step
  // The most bytes the root step copies (0: the bound of a release that
  // names no size).
  int64_t packageSize = 0;
  std::optional<Creds> creds;
  std::optional<std::vector<SyncGame>> games;  // present: rewrite the list
  bool clearCovers = false;
  std::string rebuild;  // a pad's device id
};

// Runs the helper with the request and relays its log to `emit` (null drops
// the lines). The host is restarted unless the request is a pad rebuild
// alone. Fails with the staged list's error, the request file's write
// error, "эскалация отклонена/не удалась: <reason>" or "помощник
// завершился с кодом %d (см. лог)". The request file and the staged list
// are gone when it returns. Blocks until the helper has ended.
Result<void> Apply(const HelperEnv& env, const Emit& emit, const ApplyRequest& req);

// The helper side: the arguments after "--sunshine-helper"; its exit code.
int RunHelper(const std::vector<std::string>& args, const HelperEnv& env);

// The root step: the arguments after "--sunshine-install" (package path,
// expected SHA-256, the most bytes it may have). The package must lie in
// the requesting user's own downloads folder. 0 installed; 2 bad arguments
// or another folder; 3 the package manager is busy; 4 the package is larger
// than announced or the copy's digest differs; 5 the copy failed or the
// step's own folder cannot be used; 1 apt-get failed (its output follows on
// standard output). The step works in "velmorant-install.d" under
// env.installTemp, a folder only root may use; the temporary folders that
// killed steps left there are removed first.
int RunInstall(const std::vector<std::string>& args, const HelperEnv& env);

// Hands every complete line written to `path` after `offset` to `emit` (one
// carriage return stripped, blank lines skipped) and returns the offset past
// the last line feed; a partial last line waits for the next call.
int64_t tailLog(const std::string& path, int64_t offset, const Emit& emit);

// The request's JSON text.
std::string requestJSON(const nlohmann::ordered_json& req);

}  // namespace velmorant::sunshine

// Package clibackup: the command line for backups. "Velmorant --backup <game
// name | game id | all>" backs up one game, several or all, the same as the
// Backup button, and ends with an exit code a script can test. A running
// instance gets the request handed over and answers through a result file
// ("cli\backup-<id>.json" in the data folder); without one the command opens
// the database itself and backs up headless.
//
//   int code = clibackup::Main(cfg, app::kLockID, args);          // the entry
//   auto [target, id, present] = clibackup::Parse(handedOverArgs);  // the instance
//   clibackup::RequestResult r = clibackup::Run(ctx, store, engine, target, id);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant {
namespace config {
struct Config;
}
namespace sqlite {
class Store;
}
namespace backup {
class Engine;
}
}  // namespace velmorant

namespace velmorant::clibackup {

// The exit codes of Main.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoAnswer = 3;
inline constexpr int kExitOtherSession = 4;

// A request handed to the running instance.
struct Request {
  std::string Target;
  std::string RequestID;
  // "--backup", Target, "--request-id", RequestID.
  std::vector<std::string> Args() const;
};

struct GameResult {
  std::string GameID;
  std::string Name;
  int64_t Locations = 0;  // save locations that exist on disk
  int64_t Created = 0;    // snapshots made
  std::string Error;      // why the game was not (fully) backed up
};

// The outcome of one request; also the content of the result file.
struct RequestResult {
  std::string RequestID;
  std::string Target;  // as typed, not trimmed
  std::vector<GameResult> Games;
  std::string Error;     // what ended or prevented the run
  int64_t Finished = 0;  // Unix seconds at the end of Run; 0 when Run did not run

  int64_t Created() const;  // sum over Games
  bool Failed() const;      // Error, or any game's Error, is set
};

// The result file's JSON (keys in declaration order; "games" null when
// empty; "error" left out when empty) and back. FromJSON fails with the
// parser's error on bytes that are not such an object.
std::string ToJSON(const RequestResult& r);
velmorant::Result<RequestResult> FromJSON(std::string_view bytes);

// What Run and Resolve read games and locations from (the database store
// implements it through CatalogOf).
class GameCatalog {
 public:
  virtual ~GameCatalog() = default;
  virtual velmorant::Result<std::vector<domain::Game>> ListGames() const = 0;  // by name
  virtual velmorant::Result<std::vector<domain::SaveLocation>> ListSaveLocations(
      std::string_view gameID) const = 0;
};

// What Run backs games up with (the snapshot engine implements it through
// BackupOf). On failure `partial` holds the snapshots made before it.
class GameBackup {
 public:
  virtual ~GameBackup() = default;
  virtual velmorant::Result<std::vector<domain::Snapshot>> BackupGameStrict(
      const Context& ctx, const std::string& gameID, const domain::Trigger& trigger,
      std::vector<domain::Snapshot>* partial) = 0;
};

// Adapters over the database store and the snapshot engine; they keep a
// reference, so the wrapped object must outlive the adapter.
class CatalogOf : public GameCatalog {
 public:
  explicit CatalogOf(const sqlite::Store& db) : db_(db) {}
  velmorant::Result<std::vector<domain::Game>> ListGames() const override;
  velmorant::Result<std::vector<domain::SaveLocation>> ListSaveLocations(
      std::string_view gameID) const override;

 private:
  const sqlite::Store& db_;
};

class BackupOf : public GameBackup {
 public:
  explicit BackupOf(backup::Engine& eng) : eng_(eng) {}
  velmorant::Result<std::vector<domain::Snapshot>> BackupGameStrict(
      const Context& ctx, const std::string& gameID, const domain::Trigger& trigger,
      std::vector<domain::Snapshot>* partial) override;

 private:
  backup::Engine& eng_;
};

// The command-line syntax over `args` (no program path): "--backup" marks the
// request and takes a following argument that does not begin with "--" as
// the target (the last such one wins); "--request-id" takes the next
// argument, whatever it is. Everything else is ignored; names are exact.
struct Parsed {
  std::string target;
  std::string requestID;
  bool present = false;
};
Parsed Parse(const std::vector<std::string>& args);

// What NewRequestID reads random bytes with: getrandom(2)'s form (bytes
// read, or -1 with errno set).
using RandomSource = std::function<std::ptrdiff_t(void* buf, size_t len)>;

// 16 lower-case hexadecimal digits from the system's random source (or
// `random` when given). Fails with "random bytes: <reason>" when the source
// fails or gives nothing; an interrupted read is tried again.
velmorant::Result<std::string> NewRequestID(const RandomSource& random = {});

// Name folding for Resolve: lower-cased; the separators space ' , - . : _
// U+2019 U+00AE U+2122 are dropped, a run of them between two kept
// characters becoming one space.
std::string normalize(std::string_view s);

// The games `target` names: "all" (any case) for every game; an exact id;
// else one game whose folded name equals the folded target or whose slug
// equals it (any case); else one game whose folded name contains it. Errors:
// "no game given: use --backup <game name or id> or --backup all", "no game
// matches \"x\"", "\"x\" matches N games, be more specific or pass the id:
// ...", or the store's error unchanged.
velmorant::Result<std::vector<domain::Game>> Resolve(const GameCatalog& store,
                                                     std::string_view target);

// Resolves and backs up each game with the trigger "manual" (see GameResult);
// games without a save folder on disk are left out unless only one game was
// named. An ended context stops the loop with its error. Blocks for the
// backups; safe on several threads at once.
RequestResult Run(const Context& ctx, const GameCatalog& store, GameBackup& engine,
                  const std::string& target, const std::string& requestID);

// The printed report: "backup failed: ...", one "FAIL  " / "OK    " line per
// game, or "nothing to back up: no game has save folders on disk".
std::string Format(const RequestResult& r);

// "<dataDir>\cli\backup-<id>.json" (Windows form).
std::string ResultPath(std::string_view dataDir, std::string_view requestID);

// Writes the result file through the file layer's safe write (a temporary
// file, fsync, rename; the temporary file removed on failure), creating the
// "cli" folder. A request id that is empty or holds anything but 0-9 and a-f
// writes nothing and succeeds. Returns the first failure.
Status WriteResult(std::string_view dataDir, const RequestResult& r);

// What Main uses from outside; tests replace each part. Left empty, a part
// is the real one: the single-instance hand-off, the system clock, standard
// output, the system's random source, and the other-session check through
// the program's lock in the data folder (a process that holds it but was not
// reached gives its session id; the headless run holds that lock itself, so
// a program started meanwhile cannot write beside it).
struct MainOptions {
  // The machine the settings are saved through.
  platform::MachineSource machine;
  std::function<bool(const std::vector<std::string>& args)> send;
  const Clock* clock = nullptr;
  std::ostream* out = nullptr;
  std::function<std::optional<int>()> otherInstanceSession;
  RandomSource random;
};

// The whole "--backup" command for one process (`args` without the program
// path and with "--backup"): 0 ok, 1 failed or the database does not open,
// 2 no target, 3 no result from the running instance within 30 minutes (or
// one that does not parse), 4 the program runs in an unreachable session.
// No request id (the random source fails) prints "backup failed: ..." and
// gives 1; so does a lock file that cannot be made in the data folder.
// Blocks for the backup or for the wait.
int Main(config::Config& cfg, std::string_view instanceID, const std::vector<std::string>& args,
         const MainOptions& opts = {});

}  // namespace velmorant::clibackup

// Package playtime: play sessions recorded automatically, whoever started the
// game. Every 6 s the tracker lists the running processes by executable name
// and compares them with the executables of the library's installations; a
// game whose executable is listed has an open session in the database, and
// when it disappears the session is closed and its length added to the
// game's total play time. Each start and end is reported as
// "playtime:changed".
//
//   auto pt = std::make_unique<playtime::Service>(store, emit);  // names from the process layer
//   pt->Start(appTasks);                            // closes what an earlier run left open
//   ...
//   pt->Stop();                                     // closes every open session, emits nothing
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/task_group.h"

namespace velmorant::sqlite {
class Store;
}
namespace velmorant::platform {
class ProcessSystem;
}

namespace velmorant::playtime {

// The interval between two rounds.
inline constexpr std::chrono::seconds kPollInterval{6};

// Lower-case executable file names of the running processes.
using NameSet = std::set<std::string>;

// Where the tracker learns which executables run. `Names` gives nothing when
// the list cannot be taken (the round is skipped); an empty set is a valid
// answer.
class ProcessNameSource {
 public:
  virtual ~ProcessNameSource() = default;
  virtual std::optional<NameSet> Names() = 0;
};

// The names the process layer lists (on Linux from /proc: the Windows image
// name of Wine programs, the executable's name for native ones).
std::unique_ptr<ProcessNameSource> ProcessLayerNames(std::shared_ptr<platform::ProcessSystem> p);

// The image names of a task list in its headerless CSV form ("/NH /FO CSV"):
// per line, trimmed, the text between a leading double quote and the next
// one, lower-cased; empty names and lines without a leading quote are left
// out.
NameSet ParseTaskListCSV(std::string_view text);

// A source over a task-list program: `run` gives its whole output, or
// nothing when it could not be run.
std::unique_ptr<ProcessNameSource> TaskListNames(std::function<std::optional<std::string>()> run);

// "sess_" + the first 16 hex digits of SHA-1 of "<game id>|<exe name>|<stamp>".
std::string SessionID(std::string_view gameID, std::string_view exeName, int64_t startedAt);

class Service {
 public:
  // The tracker over `db` (not owned; must outlive it) with the process
  // layer's names and the system clock; an empty `emit` does nothing.
  Service(sqlite::Store* db, domain::EmitFunc emit);
  // The same with another name source and clock (null: the system clock; tests).
  Service(sqlite::Store* db, domain::EmitFunc emit, std::unique_ptr<ProcessNameSource> names,
          const Clock* clock);
  ~Service();  // stops the polling task (as Stop)
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts tracking once (a second call while running does nothing): closes
  // the sessions an earlier run left open, then polls at once and every
  // kPollInterval on a task of a child group of `tasks` (which must outlive
  // the service's run) until that group is cancelled or stopped, or Stop.
  // Logs "playtime tracker started".
  void Start(util::TaskGroup& tasks);
  // Ends the polling task and waits for it, then closes every open session
  // (end = now) and adds it to the game's totals; emits nothing. Logs
  // "playtime tracker stopped".
  void Stop();

  // Calls `fn` with the game's id each time a session starts, on the
  // polling task with the tracker's lock held (so `fn` must not call back
  // into the tracker), before the session's event. Set before Start.
  void OnSessionStart(std::function<void(const std::string& gameID)> fn) {
    onStart = std::move(fn);
  }

  // `followed` gives the game whose processes the run monitor follows now
  // (its id), or none: that game is played whatever its processes are named,
  // as a launcher stub that started its client and ended is. Called once a
  // round on the polling task. Set before Start.
  void Follow(std::function<std::optional<std::string>()> followed) {
    this->followed = std::move(followed);
  }

  // One round (the polling task's step; public for tests).
  void poll();

 private:
  struct liveSession {
    std::string id;
    int64_t startedAt = 0;
    std::string exeName;
  };
  void loop(const Context& ctx);
  // The names of `procs` that are an executable of the index.
  NameSet exeNamesIn(const NameSet& procs) const;

  sqlite::Store* db = nullptr;
  domain::EmitFunc emit;
  std::function<void(const std::string&)> onStart;
  std::function<std::optional<std::string>()> followed;
  std::optional<std::string> lastFollowed;  // what `followed` gave the last complete round
  std::unique_ptr<ProcessNameSource> names;
  const Clock* clock = &SystemClock();

  std::mutex mu;  // guards active, running and tasks; held across a round's changes
  std::map<std::string, liveSession> active;  // by game id
  bool running = false;
  std::unique_ptr<util::TaskGroup> tasks;  // the polling task's group while running
  // What the last complete round saw: the process names and the store's
  // change stamp after its writes. A round that sees both again has nothing
  // to do and reads no rows (polling thread only).
  std::optional<NameSet> lastNames;
  std::optional<uint64_t> lastStamp;
  // Of those names, the ones that are an executable of the index, when the
  // round wrote nothing: while the store stays unchanged, a round whose
  // other names changed (compilers, kernel workers) has nothing to do either.
  std::optional<NameSet> lastExeNames;
  // The games with an executable, in game order, each with its
  // installations' lower-case executable names in their order, as the rows
  // stood at `indexStamp`: while the store is unchanged, a round whose
  // process names changed reads no rows either (polling thread only).
  std::vector<std::pair<std::string, std::vector<std::string>>> exeIndex;
  NameSet exeNames;  // every executable name of exeIndex
  std::optional<uint64_t> indexStamp;
};

}  // namespace velmorant::playtime

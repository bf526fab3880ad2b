// The game-run monitor: follows one game session at a time, from launch (or
// adoption of a game found running) until its processes are gone, decides
// when a launch failed and explains crashes and quick exits.
//
//   auto mon = std::make_unique<gamerun::Monitor>([&](const gamerun::State& s) { emit(s); });
//   mon->Begin({.GameID = id, .GameName = name, .Method = "exe", ...});
//   gamerun::State now = mon->State();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/gamerun/state.h"
#include "internal/platform/process/process.h"
#include "internal/util/clock.h"
#include "internal/util/error.h"
#include "internal/winutil/winutil.h"

namespace velmorant::domain {
struct Installation;
}

namespace velmorant::gamerun {

// What to watch.
struct Target {
  std::string GameID;
  std::string GameName;
  std::string InstallationID;
  std::string Source;
  std::string Method;
  std::shared_ptr<const std::vector<domain::Installation>> Installations;
  std::shared_ptr<platform::StartedProcess> Cmd;  // the process we started, if any
};

// The target of a session of the game `gameID` named `gameName` over its
// installations `insts`: the source is the first installation's (none when
// empty); `installationID` and `method` are the session's ("" when it has
// none yet).
Target TargetOf(std::string gameID, std::string gameName, std::vector<domain::Installation> insts,
                std::string installationID, std::string method);

// A game's process scope: folder keys and executable names.
struct matcher {
  std::vector<std::string> dirs;  // folder keys (winpath::Key)
  std::set<std::string> names;    // lower-case executable file names
  std::set<std::string> exes;     // lower-case full executable paths
  std::vector<platform::ProcEntry> find(const std::vector<platform::ProcEntry>& procs) const;
  // The processes that may be ended by force: image path known and inside a
  // game folder or equal to an installation's executable. A process matched
  // by name alone is never ended, since another program can share the name.
  std::vector<platform::ProcEntry> killable(const std::vector<platform::ProcEntry>& procs) const;
};
matcher newMatcher(const std::vector<domain::Installation>& insts);
bool tooBroad(const std::string& path);

struct exitInfo {
  bool crash = false;
  std::string cause;
  std::string hint;
};
exitInfo describeExit(uint32_t code);
std::string hexCode(uint32_t code);

// The store client's executables for a source, main executable first.
std::vector<std::string> clientExes(const std::string& source);
// The client's display name, empty for an unknown source.
std::string clientDisplayName(const std::string& source);

using EmitState = std::function<void(const State&)>;

// What the monitor sees games through; null: this machine's.
struct Host {
  std::shared_ptr<platform::ProcessSystem> procs;
  std::shared_ptr<platform::WindowSystem> windows;
};

class Monitor {
 public:
  // An idle monitor; `emit` may be empty. `clock` drives every wait; `host`
  // lists, ends and finds the windows of processes.
  explicit Monitor(EmitState emit, const Clock* clock = nullptr, Host host = {});
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts watching a game the program just started; emits "launching".
  void Begin(Target t);
  // Starts watching a game found running (method "external"); nothing while
  // a watch is alive; the "launching" state is stored, not emitted.
  void Adopt(Target t);
  // A copy of the current state.
  gamerun::State State() const;
  // The game's main window, or "игра не запущена" / "не удалось получить
  // список процессов" / "у игры пока нет окна — ...".
  Result<winutil::ProcessWindow> Window() const;
  // The store client's main window of the last target; empty when none.
  winutil::ProcessWindow ClientWindow() const;
  // Closes the game (close message, then forced end of its processes and of
  // the process the program started for it); a Russian error on failure.
  // A session whose game has already gone ends here (state idle, emitted)
  // with success; a session that ended while its processes run on (a crash
  // behind its dialog, a launch time-out) has them closed and keeps its
  // record. Succeeds at once while idle. Blocks up to about 9 s.
  Status Kill();

  struct RunningGame {
    std::string ID;
    std::string Name;
  };
  // The game that is launching or running; else, while a start of a game
  // has not ended (its watch goes on, as after a launch time-out, or the
  // process the program started runs), that game when the started process
  // runs or the process list shows one of its processes. None otherwise.
  // May take a process snapshot. Any thread.
  std::optional<RunningGame> Running() const;

  // The game being played now: the one whose processes the watch has seen
  // running, or, after its session ended as failed, whose processes still
  // run (as Running tells). None while a game is only launching (Wine
  // updating its prefix is no play). May take a process snapshot. Any thread.
  std::optional<RunningGame> Playing() const;

  // Waits until every watch task has ended (tests and shut-down).
  void Join();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmorant::gamerun

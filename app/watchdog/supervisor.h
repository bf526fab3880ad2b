// The watchdog's loop: it runs one program and starts it again when it ends
// with the restart code 42 or crashes, and ends otherwise. A crash is a death
// by a signal, or, while shell mode is still registered, an end with a code
// other than 0 and 42 (a program whose display went away ends with 1); the
// program is started again after a crash only once a display is there. The
// third crash within 60 seconds leaves shell mode (the sign-in entry is
// removed) and ends the watchdog, so a program that crashes at start does not
// lock the user out of the session. The emergency exit ends the program
// (SIGTERM, SIGKILL after 5 s), leaves shell mode and ends.
//
//   Supervisor sup({.start = spawnTarget, .leave = platform::signin::Unregister});
//   std::thread keys([&] { if (waitForKey()) sup.Emergency(); });
//   return sup.Run();
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "app/watchdog/restart_code.h"
#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::watchdog {

// How the program ended.
struct Exit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal's number when signalled
};

// One started program.
class Child {
 public:
  virtual ~Child() = default;
  // Blocks until the program ends.
  virtual Exit Wait() = 0;
  // Sends `sig` unless the program has already been waited for. Any thread.
  virtual void Signal(int sig) = 0;
};

struct Options {
  // Starts the program once.
  std::function<Result<std::unique_ptr<Child>>()> start;
  // Leaves shell mode (removes the sign-in entry).
  std::function<Status()> leave;
  // Whether shell mode is still registered (the sign-in entry names the
  // watchdog); null: never, so only deaths by a signal are crashes.
  std::function<bool()> registered;
  // Whether a display can be reached; asked once a second before a start
  // after a crash until it holds. Null: always.
  std::function<bool()> displayUp;
  // Measures the crash window and the grace before SIGKILL; null: the
  // system clock (else it must outlive the object).
  const Clock* clock = nullptr;
  // One line of the watchdog's log; null: standard error.
  std::function<void(const std::string&)> log;
};

class Supervisor {
 public:
  explicit Supervisor(Options opts);

  // Runs the program until the watchdog ends and returns the watchdog's exit
  // code: the program's own code when it ended by itself, 0 after the
  // emergency exit, 1 after too many crashes or a failed start. Blocks; one
  // thread.
  int Run();

  // The emergency exit: ends the running program (SIGTERM, then SIGKILL when
  // it is still there 5 s later), or the wait for a display, and makes Run
  // leave shell mode and return. Blocks until the program ended or was
  // killed. Any thread, once.
  void Emergency();

 private:
  void say(const std::string& line) const;
  bool crashed(const Exit& exit) const;
  void waitForDisplay();

  Options opts_;
  const Clock& clock_;
  std::mutex mu_;
  bool emergency_ = false;
  Child* current_ = nullptr;        // the running program, under mu_
  std::stop_source currentEnded_;   // requested when current_ ends
  std::stop_source emergencyStop_;  // requested by Emergency
};

}  // namespace velmorant::watchdog

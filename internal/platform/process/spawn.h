// Starting a host program by argument vector (never through a shell) and,
// when the caller wants, watching it end. `Spawn` reports a program that
// cannot be started; a `Spawned` nobody waited for is reaped in the
// background, so it never stays behind as a zombie.
//
//   Result<platform::Spawned> p = platform::Spawn({exe, "--update-splash"}, {.detach = true});
//   Result<platform::Spawned> h = platform::Spawn({self, "--sunshine-helper", req},
//                                                 {.nullInput = true});
//   while (!h->Poll()) ...;
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform {

struct SpawnOptions {
  // A session of its own: the program outlives this process and its terminal.
  bool detach = false;
  // Standard input from /dev/null.
  bool nullInput = false;
  // The program starts this long after the call (when this process may be
  // gone); a program that then cannot start is not reported.
  std::chrono::milliseconds delay{0};
};

// How a started program ended.
struct SpawnExit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal's number when signalled
};

class Spawned {
 public:
  Spawned(Spawned&& other) noexcept;
  Spawned& operator=(Spawned&&) = delete;
  Spawned(const Spawned&) = delete;
  ~Spawned();

  int Pid() const { return pid_; }
  // The end once the program ended, nothing while it runs; never blocks.
  std::optional<SpawnExit> Poll();
  // Blocks until the program ends.
  SpawnExit Wait();

 private:
  friend Result<Spawned> Spawn(const std::vector<std::string>&, const SpawnOptions&);
  explicit Spawned(int pid) : pid_(pid) {}
  int pid_ = -1;
  std::optional<SpawnExit> ended_;
};

// Starts `argv[0]` (a full host path) with `argv` and this process's
// environment. Fails with the system's reason ("No such file or directory").
Result<Spawned> Spawn(const std::vector<std::string>& argv, const SpawnOptions& o = {});

}  // namespace velmorant::platform

// Package service: the user's own services — the systemd user manager over
// D-Bus (StartUnit, StopUnit, a unit's ActiveState), and the fallback
// without one: this user's processes by name, ended with SIGTERM then
// SIGKILL, and a program started detached.
//
//   auto m = service::UserManager::Open();
//   if (m) (*m)->Start("sunshine.service");
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::service {

// A unit's state as the manager reports it ("active", "inactive",
// "failed", "activating", ...).
class Services {
 public:
  virtual ~Services() = default;
  // "" when the unit is not loaded.
  virtual Result<std::string> ActiveState(const std::string& unit) = 0;
  virtual Result<void> Start(const std::string& unit) = 0;
  virtual Result<void> Stop(const std::string& unit) = 0;
};

// The systemd user manager on the session bus. Fails with the bus's error
// when there is no session bus or no manager on it.
class UserManager {
 public:
  static Result<std::unique_ptr<Services>> Open();
};

// Process ids of this user's processes whose name (comm) is `name`, from
// /proc.
std::vector<int> OwnProcesses(const std::string& name);
// SIGTERM to each, then, for the ones still there after `grace` on `clock`,
// SIGKILL. Returns how many were signalled.
int EndOwnProcesses(const std::string& name, const Clock& clock, Clock::Duration grace);
// Starts `argv` in a session of its own, not waited for (reaped by a
// thread). Fails with "start <argv0>: <reason>".
Result<void> StartDetached(const std::vector<std::string>& argv);

}  // namespace velmorant::service

namespace velmorant::service {

// What Run saw of a program.
struct RunResult {
  int exitCode = -1;      // -1 when it did not exit normally (a signal)
  std::string output;     // standard output and error together
  bool timedOut = false;  // still running after the time-out (left running)
};
// Runs `argv` (argv[0] looked up on PATH) in `dir` ("" keeps this folder)
// with standard input empty and output and error combined, waiting at most
// `timeout` on `clock` for it to end. Fails with "start <argv0>: <reason>"
// when it cannot be started (ENOENT when the program does not exist).
Result<RunResult> Run(const std::vector<std::string>& argv, const std::string& dir,
                      std::chrono::milliseconds timeout, const Clock& clock = SystemClock());

}  // namespace velmorant::service

// A scripted process facility for tests: the test sets the process list,
// decides how tracked processes end and what starting or ending does.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "internal/platform/process/process.h"

namespace velmorant::platform {

class FakeProcesses : public ProcessSystem, public std::enable_shared_from_this<FakeProcesses> {
 public:
  // A fake of `machine` (whose prefix Own counts as this user's).
  explicit FakeProcesses(MachineSource machine = Current) : ProcessSystem(std::move(machine)) {}
  void SetProcs(std::vector<ProcEntry> procs);
  void SetSnapshotFails(bool fail);
  // The user id OwnUid answers (default 0, the entries' default owner).
  void SetOwnUid(uint32_t uid);
  // A tracked process `pid` reports this exit once it is asked.
  void SetExit(uint32_t pid, uint32_t code, std::chrono::system_clock::time_point at);
  // Pids whose forced end fails with this system error code.
  void DenyTerminate(uint32_t pid, int code);
  // Whether Terminate removes the process from the list (default true).
  void SetTerminateRemoves(bool removes);
  // Pids of processes that cannot be opened for their exit code.
  void SetUnopenable(std::set<uint32_t> pids);
  // Next Start fails with this system code (0 = succeed) and error text.
  void FailNextStart(int sysCode, std::string text);
  void FailNextElevated(int sysCode, std::string text);
  // Runs `f` with the program's path at the start of every Start, outside
  // the fake's lock (a test can hold a start there).
  void OnStart(std::function<void(const std::string& exe)> f);
  // Wine's crash report on the standard error of started process `pid`
  // (what its Fault answers from then on).
  void SetFault(uint32_t pid, uint32_t code, std::chrono::system_clock::time_point at);
  // Ends a process started through Start with `code` at `at`.
  void EndStarted(uint32_t pid, uint32_t code, std::chrono::system_clock::time_point at);

  std::vector<uint32_t> Terminated() const;
  std::vector<std::pair<std::string, std::string>> Started() const;  // exe, dir
  std::vector<std::pair<std::string, std::string>> StartedElevated() const;
  int Snapshots() const;   // whole lists read
  int PidLookups() const;  // reads of given processes only
  // One start through StartWithArgs.
  struct ArgsStart {
    std::string exe;
    std::vector<std::string> args;
    std::string dir;
  };
  std::vector<ArgsStart> StartedWithArgs() const;
  // Starts through StartInPrefix: Wine's arguments (exe empty) and folder.
  std::vector<ArgsStart> StartedInPrefix() const;
  // Paths (Windows form) that a process with pid `holder` keeps open:
  // Holders(f) answers it when one of them is f or lies below f.
  void SetHeld(std::vector<std::string> folders, uint32_t holder = 4242);

  Result<std::vector<ProcEntry>> Snapshot() override;
  Result<std::vector<ProcEntry>> SnapshotOf(const std::vector<uint32_t>& pids) override;
  uint32_t OwnUid() const override;
  std::unique_ptr<TrackedProcess> OpenTracked(uint32_t pid) override;
  Status Terminate(uint32_t pid, uint32_t code) override;
  Result<std::unique_ptr<StartedProcess>> Start(const std::string& exe,
                                                const std::string& dir) override;
  Status StartElevated(const std::string& exe, const std::string& dir) override;
  Result<std::unique_ptr<StartedProcess>> StartWithArgs(const std::string& exe,
                                                        const std::vector<std::string>& args,
                                                        const std::string& dir) override;
  Result<std::unique_ptr<StartedProcess>> StartInPrefix(const std::vector<std::string>& args,
                                                        const std::string& dir) override;
  std::vector<uint32_t> Holders(const std::string& folder) override;

 private:
  friend class FakeTracked;
  friend class FakeStarted;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ProcEntry> procs_;
  bool snapFails_ = false;
  uint32_t ownUid_ = 0;
  int snapshots_ = 0;
  int pidLookups_ = 0;
  std::map<uint32_t, ExitStatus> exits_, faults_;
  std::map<uint32_t, int> deny_;
  bool termRemoves_ = true;
  std::set<uint32_t> unopenable_;
  int nextStartCode_ = 0;
  std::string nextStartText_;
  int nextElevCode_ = 0;
  std::string nextElevText_;
  uint32_t nextPid_ = 5000;
  std::vector<uint32_t> terminated_;
  std::vector<std::pair<std::string, std::string>> started_, elevated_;
  std::vector<ArgsStart> argsStarts_, prefixStarts_;
  std::vector<std::string> held_;
  uint32_t holder_ = 0;
  std::function<void(const std::string&)> onStart_;
};

}  // namespace velmorant::platform

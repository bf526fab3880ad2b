/*
 * Stands in for the operating system's process facility with plain in-memory state: one set of
 * calls scripts lists, exits, faults and failures, and another answers the ProcessSystem calls
 * from that script and records what was asked. Handles from OpenTracked and the start calls keep
 * only a pid and a shared pointer to the fake, so an exit set later shows through handles already
 * given out. One mutex guards the shared state, and a single condition variable wakes waiters when
 * an exit is stored. The fake must be owned by a shared_ptr before it hands out handles.
 */
#include "internal/platform/process/process_fake.h"

#include <algorithm>

#include "internal/platform/winpath/winpath.h"

namespace velmorant::platform {

class FakeTracked : public TrackedProcess {
 public:
  // The pid need not be in the process list; until an exit is stored for it, Exited answers a
  // default status.
  FakeTracked(std::shared_ptr<FakeProcesses> f, uint32_t pid) : f_(std::move(f)), pid_(pid) {}
  ExitStatus Exited() override {
    std::lock_guard lock(f_->mu_);
    auto it = f_->exits_.find(pid_);
    return it == f_->exits_.end() ? ExitStatus{} : it->second;
  }

 private:
  std::shared_ptr<FakeProcesses> f_;
  uint32_t pid_;
};

// A handle to a process that exists only as a pid in the fake. Its exit and its fault live in
// separate maps, so either can be set without the other.
class FakeStarted : public StartedProcess {
 public:
  FakeStarted(std::shared_ptr<FakeProcesses> f, uint32_t pid, std::string path)
      : f_(std::move(f)), pid_(pid), path_(std::move(path)) {}
  uint32_t Pid() const override { return pid_; }
  std::string Path() const override { return path_; }
  ExitStatus Wait() override {
    std::unique_lock lock(f_->mu_);
    // The condition variable is shared by the waiters of all pids, so each wake-up checks again
    // for this pid's own exit. There is no timeout: the wait lasts until SetExit, EndStarted or a
    // removing Terminate stores one. An exit stored beforehand lets it return at once.
    f_->cv_.wait(lock, [&] { return f_->exits_.count(pid_) > 0; });
    return f_->exits_[pid_];
  }
  ExitStatus Exited() override {
    std::lock_guard lock(f_->mu_);
    auto it = f_->exits_.find(pid_);
    return it != f_->exits_.end() ? it->second : ExitStatus{};
  }
  ExitStatus Fault() override {
    std::lock_guard lock(f_->mu_);
    auto it = f_->faults_.find(pid_);
    return it != f_->faults_.end() ? it->second : ExitStatus{};
  }

 private:
  std::shared_ptr<FakeProcesses> f_;
  uint32_t pid_;
  std::string path_;
};

void FakeProcesses::SetProcs(std::vector<ProcEntry> procs) {
  std::lock_guard lock(mu_);
  procs_ = std::move(procs);
}
void FakeProcesses::SetOwnUid(uint32_t uid) {
  std::lock_guard lock(mu_);
  ownUid_ = uid;
}
uint32_t FakeProcesses::OwnUid() const {
  std::lock_guard lock(mu_);
  return ownUid_;
}
void FakeProcesses::SetSnapshotFails(bool fail) {
  std::lock_guard lock(mu_);
  snapFails_ = fail;
}
void FakeProcesses::SetExit(uint32_t pid, uint32_t code, std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mu_);
  // A second call for the same pid replaces the first exit. Nothing removes an entry, so the
  // answer can be asked for repeatedly.
  exits_[pid] = ExitStatus{true, code, at};
  cv_.notify_all();
}
void FakeProcesses::SetFault(uint32_t pid, uint32_t code,
                             std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mu_);
  // No notify is needed, since no wait depends on faults.
  faults_[pid] = ExitStatus{true, code, at};
}
void FakeProcesses::EndStarted(uint32_t pid, uint32_t code,
                               std::chrono::system_clock::time_point at) {
  SetExit(pid, code, at);
}
void FakeProcesses::DenyTerminate(uint32_t pid, int code) {
  std::lock_guard lock(mu_);
  deny_[pid] = code;
}
void FakeProcesses::SetTerminateRemoves(bool removes) {
  std::lock_guard lock(mu_);
  termRemoves_ = removes;
}
void FakeProcesses::SetUnopenable(std::set<uint32_t> pids) {
  std::lock_guard lock(mu_);
  unopenable_ = std::move(pids);
}
void FakeProcesses::FailNextStart(int sysCode, std::string text) {
  std::lock_guard lock(mu_);
  nextStartCode_ = sysCode;
  nextStartText_ = std::move(text);
}
void FakeProcesses::FailNextElevated(int sysCode, std::string text) {
  std::lock_guard lock(mu_);
  nextElevCode_ = sysCode;
  nextElevText_ = std::move(text);
}
std::vector<uint32_t> FakeProcesses::Terminated() const {
  std::lock_guard lock(mu_);
  return terminated_;
}
std::vector<std::pair<std::string, std::string>> FakeProcesses::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}
std::vector<std::pair<std::string, std::string>> FakeProcesses::StartedElevated() const {
  std::lock_guard lock(mu_);
  return elevated_;
}
int FakeProcesses::Snapshots() const {
  std::lock_guard lock(mu_);
  return snapshots_;
}

Result<std::vector<ProcEntry>> FakeProcesses::Snapshot() {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so a failed read counts too.
  ++snapshots_;
  if (snapFails_) return Fail(Error("process snapshot failed"));
  return procs_;
}

int FakeProcesses::PidLookups() const {
  std::lock_guard lock(mu_);
  return pidLookups_;
}

Result<std::vector<ProcEntry>> FakeProcesses::SnapshotOf(const std::vector<uint32_t>& pids) {
  std::lock_guard lock(mu_);
  ++pidLookups_;
  if (snapFails_) return Fail(Error("process snapshot failed"));
  std::vector<ProcEntry> out;
  // Walks the list rather than the request: results keep the list's order, pids not in the list
  // are left out without an error, and a pid asked for twice adds nothing.
  for (const ProcEntry& p : procs_)
    if (std::find(pids.begin(), pids.end(), p.pid) != pids.end()) out.push_back(p);
  return out;
}

std::unique_ptr<TrackedProcess> FakeProcesses::OpenTracked(uint32_t pid) {
  {
    std::lock_guard lock(mu_);
    if (unopenable_.count(pid)) return nullptr;
  }
  // Any pid not marked unopenable gets a handle, listed or not. The lock is already released here,
  // as its block covers only the check.
  return std::make_unique<FakeTracked>(shared_from_this(), pid);
}

Status FakeProcesses::Terminate(uint32_t pid, uint32_t code) {
  std::lock_guard lock(mu_);
  // A denied call returns before anything is recorded, so Terminated() lists only the calls that
  // succeeded.
  if (auto it = deny_.find(pid); it != deny_.end()) {
    return Fail(Errorf("terminate {}: access is denied", pid).WithCode(it->second));
  }
  terminated_.push_back(pid);
  // With removal off the call still succeeds and is recorded, but the process stays listed and
  // gets no exit, so a Wait on it goes on blocking.
  if (termRemoves_) {
    procs_.erase(std::remove_if(procs_.begin(), procs_.end(),
                                [&](const ProcEntry& p) { return p.pid == pid; }),
                 procs_.end());
    // The exit carries the caller's code and the clock's epoch as its time, which keeps results
    // independent of the real clock.
    exits_[pid] = ExitStatus{true, code, std::chrono::system_clock::time_point{}};
    cv_.notify_all();
  }
  return Ok();
}

void FakeProcesses::OnStart(std::function<void(const std::string&)> f) {
  std::lock_guard lock(mu_);
  onStart_ = std::move(f);
}

Result<std::unique_ptr<StartedProcess>> FakeProcesses::Start(const std::string& exe,
                                                             const std::string& dir) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    // The hook is copied under the lock and called without it, because the mutex is not recursive:
    // a hook that calls back into the fake would otherwise deadlock.
    hook = onStart_;
  }
  if (hook) hook(exe);
  std::lock_guard lock(mu_);
  // The attempt is recorded before the scripted failure is looked at, so Started() includes failed
  // starts.
  started_.emplace_back(exe, dir);
  if (nextStartCode_ != 0) {
    const int code = nextStartCode_;
    // Clearing the code makes the failure last for one call. The code is shared by Start,
    // StartWithArgs and StartInPrefix, so whichever runs first uses it up.
    nextStartCode_ = 0;
    return Fail(Error(nextStartText_).WithCode(code));
  }
  // Only a successful start takes a pid: with one failure scripted first, the next start still
  // gets 5000 and the one after it 5001.
  uint32_t pid = nextPid_++;
  return std::unique_ptr<StartedProcess>(
      std::make_unique<FakeStarted>(shared_from_this(), pid, exe));
}

Status FakeProcesses::StartElevated(const std::string& exe, const std::string& dir) {
  std::lock_guard lock(mu_);
  elevated_.emplace_back(exe, dir);
  // Elevated starts have their own one-time failure, and success yields no handle or pid.
  if (nextElevCode_ != 0) {
    const int code = nextElevCode_;
    nextElevCode_ = 0;
    return Fail(Error(nextElevText_).WithCode(code));
  }
  return Ok();
}

std::vector<FakeProcesses::ArgsStart> FakeProcesses::StartedWithArgs() const {
  std::lock_guard lock(mu_);
  return argsStarts_;
}

void FakeProcesses::SetHeld(std::vector<std::string> folders, uint32_t holder) {
  std::lock_guard lock(mu_);
  held_ = std::move(folders);
  holder_ = holder;
}

Result<std::unique_ptr<StartedProcess>> FakeProcesses::StartWithArgs(
    const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
  std::lock_guard lock(mu_);
  // Kept apart from the starts in Started(), and the OnStart hook is not run on this path.
  argsStarts_.push_back({exe, args, dir});
  if (nextStartCode_ != 0) {
    const int code = nextStartCode_;
    nextStartCode_ = 0;
    return Fail(Error(nextStartText_).WithCode(code));
  }
  uint32_t pid = nextPid_++;
  return std::unique_ptr<StartedProcess>(
      std::make_unique<FakeStarted>(shared_from_this(), pid, exe));
}

std::vector<FakeProcesses::ArgsStart> FakeProcesses::StartedInPrefix() const {
  std::lock_guard lock(mu_);
  return prefixStarts_;
}

Result<std::unique_ptr<StartedProcess>> FakeProcesses::StartInPrefix(
    const std::vector<std::string>& args, const std::string& dir) {
  std::lock_guard lock(mu_);
  prefixStarts_.push_back({"", args, dir});
  if (nextStartCode_ != 0) {
    const int code = nextStartCode_;
    nextStartCode_ = 0;
    return Fail(Error(nextStartText_).WithCode(code));
  }
  // The handle reports "wine" as its path, since no program path is passed in. Pids come from the
  // same counter as the other starts.
  return std::unique_ptr<StartedProcess>(
      std::make_unique<FakeStarted>(shared_from_this(), nextPid_++, "wine"));
}

std::vector<uint32_t> FakeProcesses::Holders(const std::string& folder) {
  std::lock_guard lock(mu_);
  for (const std::string& h : held_) {
    // The held path must lie within the asked folder, not the other way round: with C:\a\b held,
    // asking for C:\a finds the holder and asking for C:\a\b\c does not. The first match ends the
    // search, as there is one holder for all held paths.
    if (winpath::IsWithin(h, folder, {.clean = true})) return {holder_};
  }
  return {};
}

}  // namespace velmorant::platform

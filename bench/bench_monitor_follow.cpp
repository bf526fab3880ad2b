// Cost of one round of the run monitor's watch of a running game over this
// machine's real process list: reading the whole list (as it does every few
// rounds and while it looks for the game), against reading only the game's
// known processes (the rounds between). The game is a real host program,
// started for the run in a folder of its own and ended after it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"

extern char** environ;

namespace {

using namespace velmorant;

// A copy of sleep(1) in a temporary folder, running for the benchmark's time.
class hostGame {
 public:
  hostGame() {
    char tmpl[] = "/tmp/vm-bench-follow-XXXXXX";
    dir_ = ::mkdtemp(tmpl) ? tmpl : "";
    exe_ = dir_ + "/VmBenchGame";
    std::filesystem::copy_file("/bin/sleep", exe_);
    std::vector<char*> argv{exe_.data(), const_cast<char*>("600"), nullptr};
    if (::posix_spawn(&pid_, exe_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~hostGame() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  domain::Installation installation() const {
    domain::Installation in;
    in.RootPath = platform::Current()->WindowsPath(dir_);
    in.ExePath = platform::Current()->WindowsPath(exe_);
    return in;
  }

 private:
  std::string dir_, exe_;
  pid_t pid_ = 0;
};

void round(benchmark::State& state, bool known) {
  hostGame game;
  auto procs = platform::Processes();
  const gamerun::matcher m = gamerun::newMatcher({game.installation()});
  size_t found = 0;
  for (auto _ : state) {
    auto snap = known ? procs->SnapshotOf({game.pid()}) : procs->Snapshot();
    if (!snap) {
      state.SkipWithError(snap.error().message().c_str());
      break;
    }
    found = m.find(procs->Own(std::move(*snap))).size();
  }
  if (found != 1) state.SkipWithError("the game was not found");
}

void BM_FollowWholeList(benchmark::State& state) { round(state, false); }
BENCHMARK(BM_FollowWholeList)->Unit(benchmark::kMicrosecond);

void BM_FollowKnownProcesses(benchmark::State& state) { round(state, true); }
BENCHMARK(BM_FollowKnownProcesses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

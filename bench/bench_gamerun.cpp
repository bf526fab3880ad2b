// Cost of one run-monitor poll: selecting the game's processes out of a list
// of 500 and looking for the game's window among 60 top-level windows; and
// of one round of this machine's real process list (/proc), as the play-time
// tracker reads it every few seconds while nothing starts or ends.
#include <benchmark/benchmark.h>

#include "internal/domain/domain.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/windows/windows_fake.h"

namespace {

using namespace velmorant;

void BM_MonitorPoll(benchmark::State& state) {
  auto procs = std::make_shared<platform::FakeProcesses>();
  auto wins = std::make_shared<platform::FakeWindows>();
  std::vector<platform::ProcEntry> list;
  for (uint32_t i = 0; i < 500; ++i) {
    std::string name = "proc" + std::to_string(i) + ".exe";
    list.push_back(
        {1000 + i, 1, name, "C:\\Program Files\\Vendor" + std::to_string(i) + "\\" + name});
  }
  list.push_back({9000, 1, "Game.exe", "C:\\Games\\My Game\\bin\\Game.exe"});
  list.push_back({9001, 9000, "crashpad.exe", "C:\\Games\\My Game\\crashpad.exe"});
  procs->SetProcs(list);
  std::vector<platform::WindowInfo> windows;
  for (uint32_t i = 0; i < 60; ++i)
    windows.push_back({.hwnd = i + 1, .pid = 1000 + i, .rect = {0, 0, 800, 600}});
  windows.push_back({.hwnd = 99, .pid = 9000, .rect = {0, 0, 1920, 1080}, .title = "My Game"});
  wins->SetWindows(windows);

  domain::Installation a, b;
  a.RootPath = "C:\\Games\\My Game";
  a.ExePath = "C:\\Games\\My Game\\bin\\Game.exe";
  b.RootPath = "D:\\SteamLibrary\\steamapps\\common\\My Game";
  b.ExePath = "D:\\SteamLibrary\\steamapps\\common\\My Game\\Game.exe";
  gamerun::matcher m = gamerun::newMatcher({a, b});
  for (auto _ : state) {
    auto snap = procs->Snapshot();
    auto sel = m.find(*snap);
    std::set<uint32_t> pids;
    for (const auto& p : sel) pids.insert(p.pid);
    auto w = winutil::FindProcessWindow(*wins, pids);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_MonitorPoll)->Unit(benchmark::kMicrosecond);

void BM_ProcessListRound(benchmark::State& state) {
  auto procs = platform::Processes();
  size_t listed = 0;
  for (auto _ : state) {
    auto snap = procs->Snapshot();
    if (!snap) {
      state.SkipWithError(snap.error().message().c_str());
      break;
    }
    listed = snap->size();
  }
  state.counters["processes"] = static_cast<double>(listed);
}
BENCHMARK(BM_ProcessListRound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

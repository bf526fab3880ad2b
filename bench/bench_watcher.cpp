// Cost of starting the save-folder watcher over 2,000 watched save locations
// of 200 games, ten folders each (20,000 folders): the time from Start until
// every folder is registered, and the resident memory the running watcher
// adds (goal: under 1 s and under 30 MB); then the CPU time the running
// watcher uses over 10 s in which nothing changes (goal: about 0 %).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"
#include "internal/watcher/watcher.h"

namespace {

using namespace velmorant;

constexpr int kGames = 200;
constexpr int kLocationsPerGame = 10;
constexpr int kSubFolders = 9;

[[noreturn]] void die(const Error& e) {
  std::fprintf(stderr, "bench_watcher: %s\n", e.message().c_str());
  std::abort();
}

struct World {
  testing::TestMachine machine;
  config::Config cfg = config::defaultConfig();
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<backup::Engine> eng;

  World() {
    machine.Dir("C:\\db");
    cfg.BackupRoot = "C:\\Backups";
    machine.Dir(cfg.BackupRoot);  // the engine never makes a root that is not there
    auto st = sqlite::Store::Open(machine.Host("C:\\db\\velmorant.db"), SystemClock());
    if (!st) die(st.error());
    db = std::move(*st);
    eng = std::make_unique<backup::Engine>(cfg, *db, [] { return Ok(); });
    int loc = 0;
    for (int g = 0; g < kGames; ++g) {
      char id[32];
      std::snprintf(id, sizeof id, "game_%016d", g);
      domain::Game game{
          .ID = id, .Name = "Game " + std::to_string(g), .Slug = "game-" + std::to_string(g)};
      if (Status s = db->UpsertGame(game); !s) die(s.error());
      for (int l = 0; l < kLocationsPerGame; ++l, ++loc) {
        std::string path = "C:\\Saves\\" + game.Name + "\\Slot " + std::to_string(l);
        for (int s = 0; s < kSubFolders; ++s) machine.Dir(path + "\\Part " + std::to_string(s));
        char lid[32];
        std::snprintf(lid, sizeof lid, "sav_%016d", loc);
        domain::SaveLocation row{
            .ID = lid, .GameID = game.ID, .Path = path, .Kind = "custom", .WatchEnabled = true};
        if (Status s = db->UpsertSaveLocation(row); !s) die(s.error());
      }
    }
  }
};

double residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_WatcherStart(benchmark::State& state) {
  static World world;
  double grown = 0;
  size_t folders = 0;
  for (auto _ : state) {
    util::TaskGroup tasks;
    auto svc = std::make_unique<watcher::Service>(world.cfg, *world.db, *world.eng);
    double before = residentBytes();
    if (!svc->Start(tasks)) {
      state.SkipWithError("the watcher did not start");
      return;
    }
    state.PauseTiming();
    grown = residentBytes() - before;
    folders = svc->Watched().size();
    svc->Stop();
    state.ResumeTiming();
  }
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["rss_added_MB"] = grown / 1e6;
}
BENCHMARK(BM_WatcherStart)->Unit(benchmark::kMillisecond)->Iterations(5);

// User and system CPU seconds this process has used so far.
double processCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

void BM_WatcherIdle(benchmark::State& state) {
  static World world;
  constexpr auto kIdle = std::chrono::seconds(10);
  double cpuPercent = 0;
  for (auto _ : state) {
    util::TaskGroup tasks;
    auto svc = std::make_unique<watcher::Service>(world.cfg, *world.db, *world.eng);
    if (!svc->Start(tasks)) {
      state.SkipWithError("the watcher did not start");
      return;
    }
    // The process does nothing else meanwhile: its CPU time is the watcher's.
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(kIdle);
    cpuPercent =
        (processCpuSeconds() - before) / std::chrono::duration<double>(kIdle).count() * 100;
    svc->Stop();
  }
  state.counters["idle_cpu_percent"] = cpuPercent;
}
BENCHMARK(BM_WatcherIdle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The storage page under load: the overview of a library of 500 installed
// games on three drives (sizes known), and the install archive of a
// generated game folder against `zip -r -1` of the same folder. The
// archive's counter "ratio" is our time divided by zip's (the goal is at
// most 0.5 on two or more cores). VELMORANT_BENCH_ARCHIVE_MB sets the folder
// size (default 2048).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "internal/cleanup/cleanup.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

// Both the number of seeded games and the item count the overview must return, so the two stay in
// step when it changes.
constexpr int kGames = 500;

// Seeding happens once, ahead of the state loop, so its cost stays out of the result; each
// iteration times only svc.Build over the same store.
void BM_Overview500Games(benchmark::State& state) {
  testing::TestMachine m;
  m.Drive('d').Drive('e').Dir(R"(C:\db)");
  auto st = sqlite::Store::Open(m.Host(R"(C:\db\velmorant.db)"));
  if (!st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  auto& db = **st;
  const char drives[] = {'C', 'D', 'E'};
  for (int g = 0; g < kGames; ++g) {
    domain::Game game{.ID = "game_" + std::to_string(g),
                      .Name = "Game " + std::to_string(g),
                      .Slug = "game-" + std::to_string(g)};
    // The drives take turns: game 0 goes to C, 1 to D, 2 to E and 3 to C again, so 500 games split
    // into 167, 167 and 166.
    const std::string root = std::string(1, drives[g % 3]) + R"(:\Play\Game )" + std::to_string(g);
    m.Dir(root);
    domain::Installation inst{.ID = "inst_" + std::to_string(g),
                              .GameID = game.ID,
                              .Source = "standalone",
                              .RootPath = root,
                              .ExePath = root + R"(\game.exe)"};
    domain::SaveLocation save{.ID = "sav_" + std::to_string(g),
                              .GameID = game.ID,
                              .Path = R"(C:\users\tester\Saved Games\Game )" + std::to_string(g),
                              .Kind = "savedGames"};
    // The order matters: the installation and save rows carry the game's ID, and the size is set
    // through the installation's ID. The chain stops at the first call that fails.
    if (!db.UpsertGame(game) || !db.UpsertInstallation(inst) || !db.UpsertSaveLocation(save) ||
        !db.UpdateInstallDirSize(inst.ID, 1 << 20)) {
      state.SkipWithError("seeding the store failed");
      return;
    }
  }
  // Held in a local for the whole run, because the service is handed only the dereferenced
  // machine.
  const std::shared_ptr<platform::Machine> machine = platform::Current();
  const cleanup::Service svc(&db, *machine);
  for (auto _ : state) {
    auto ov = svc.Build({.backupRoot = R"(C:\Backups)"}, "");
    // A short list would be quicker to build and give a flattering time, so a wrong count stops
    // the benchmark just as an error does.
    if (!ov || ov->Items.size() != kGames) {
      state.SkipWithError("overview failed");
      return;
    }
    benchmark::DoNotOptimize(ov);
  }
}
BENCHMARK(BM_Overview500Games)->Unit(benchmark::kMillisecond);

// A game folder of large assets, half random (incompressible), half text.
void makeGame(testing::TestMachine& m, const std::string& root, int64_t totalMB) {
  // The fixed seed gives the same bytes on every run, so results can be compared.
  std::mt19937_64 rng(7);
  const int64_t fileMB = 64;
  std::string chunk(1 << 20, '\0');
  // The size is rounded up to whole 64 MB files: 100 gives two files (128 MB), 2048 gives 32, and
  // 0 or less gives none.
  for (int64_t i = 0; i * fileMB < totalMB; ++i) {
    const std::string host = m.Host(root + R"(\assets\pack)" + std::to_string(i) + ".pak");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    FILE* f = std::fopen(host.c_str(), "wb");
    for (int64_t mb = 0; mb < fileMB; ++mb) {
      if (i % 2 == 0) {
        // The chunk's length is a multiple of 8, so the last copy ends exactly at its end.
        for (size_t k = 0; k < chunk.size(); k += 8) {
          uint64_t v = rng();
          std::memcpy(chunk.data() + k, &v, 8);
        }
      } else {
        // 22 is the length of the text without its terminating zero; a larger divisor would put
        // that zero into the data.
        for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = "level data 0123456789\n"[k % 22];
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
  }
}

void BM_InstallArchiveAgainstZip(benchmark::State& state) {
  const char* env = std::getenv("VELMORANT_BENCH_ARCHIVE_MB");
  const int64_t mb = env ? std::atoll(env) : 2048;
  testing::TestMachine m;
  m.Drive('d');
  for (auto _ : state) {
    // Generating the folder and running zip are kept out of the reported time.
    state.PauseTiming();
    makeGame(m, R"(D:\Play\Big)", mb);
    const std::string host = m.Host(R"(D:\Play\Big)");
    const std::string zipOut = m.Host(R"(D:\ref.zip)");
    // zip updates an archive that already exists instead of starting afresh, so a leftover would
    // change the work measured.
    std::filesystem::remove(zipOut);
    auto z0 = std::chrono::steady_clock::now();
    // The output lies outside the zipped folder, so zip does not meet its own archive. A failed cd
    // also yields a nonzero status and ends the run.
    const std::string cmd = "cd '" + host + "' && zip -q -r -1 '" + zipOut + "' .";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("zip -r -1 failed");
      return;
    }
    const double zipSec =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - z0).count();
    state.ResumeTiming();

    // Timed by hand as well, because the ratio is needed inside the loop; 3 s against zip's 8 s
    // gives 0.375.
    auto t0 = std::chrono::steady_clock::now();
    auto r = cleanup::ArchiveAndDelete(Context::Background(), *platform::Processes(), "i1",
                                       R"(D:\Archive)", nullptr,
                                       {.GameName = "Big",
                                        .GameID = "g",
                                        .Source = "standalone",
                                        .RootPath = R"(D:\Play\Big)",
                                        .AppVersion = "bench"},
                                       nullptr);
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    state.counters["ratio"] = ours / zipSec;
    state.counters["zipSec"] = zipSec;
    state.PauseTiming();
    std::filesystem::remove_all(m.Host(R"(D:\Archive)"));
    // The timer has to be running when an iteration ends, since the next one begins by pausing it.
    state.ResumeTiming();
  }
}
// With a single iteration the counters, which each pass overwrites, describe the same pass as the
// reported time.
BENCHMARK(BM_InstallArchiveAgainstZip)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

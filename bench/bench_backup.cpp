// Snapshot engine against the usual tools on a generated save folder of about
// 300 MB (many small files, a few large ones; part compressible, part random):
//   snapshot  - BackupGame (hash + archive)    vs zip -r -5 -q
//   unchanged - BackupGame with nothing changed vs sha256sum of the same files
//   restore   - RestoreWithProgress            vs unzip -q -o, and vs unzip -q -o
//               followed by sync -f (the extraction made durable)
//   relocate  - RelocateRoot of that folder as the backup root (copy, flush,
//               read-back check, database, setting) vs cp -a of the same tree,
//               and vs cp -a followed by sync -f (the copy made durable)
// Each prints "name: ours s, reference s, ratio"; the snapshot also its CPU
// seconds against zip's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

extern char** environ;

namespace velmorant::backup {
namespace {

constexpr const char* kSaves = "C:\\Saves\\Bench";

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds (user and system) of this process so far: all its threads.
double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv (PATH lookup), output discarded; returns the wall time, and the
// tool's CPU seconds in `cpu` when given.
// Starts one tool with its output to /dev/null; -1 when it cannot start.
pid_t startTool(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  const bool started = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return started ? pid : -1;
}

// The wall time of several tools started at once, until the last one ends.
double runTools(const std::vector<std::vector<std::string>>& argvs) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const auto& argv : argvs) pids.push_back(startTool(argv, ""));
  bool all = true;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) all = false;
  }
  return all ? seconds(t0) : -1;
}

double runTool(const std::vector<std::string>& argv, const std::string& cwd = "",
               double* cpu = nullptr) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = startTool(argv, cwd);
  if (pid < 0) return -1;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  double wall = seconds(t0);
  if (cpu != nullptr) {
    *cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return wall;
}

void writeFile(const std::string& path, size_t size, uint32_t seed, bool random) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string s(size, '\0');
  uint32_t x = seed;
  static const char* kWords[] = {"level ", "score=", "player ", "inventory ", "quest_", "0042 "};
  size_t i = 0;
  while (i < size) {
    x = x * 1664525u + 1013904223u;
    if (random) {
      s[i++] = static_cast<char>(x >> 24);
    } else {
      for (const char* w = kWords[(x >> 16) % 6]; *w && i < size; w++) s[i++] = *w;
    }
  }
  std::ofstream(path, std::ios::binary) << s;
}

struct World {
  velmorant::testing::TestMachine machine;
  config::Config cfg = config::defaultConfig();
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<Engine> eng;
  domain::Game game{.ID = "game_bench", .Name = "Bench", .Slug = "bench"};
  domain::SaveLocation loc{
      .ID = "sav_bench", .GameID = "game_bench", .Path = kSaves, .Kind = "custom"};
  std::vector<std::string> hostFiles;
  std::string snapshotID;

  World() {
    machine.Dir("C:\\db").Dir(kSaves);
    std::string root = machine.Host(kSaves);
    // 4000 small files (16-48 KB, every fifth random), 8 large ones of 25 MB.
    for (int i = 0; i < 4000; i++) {
      std::string p = root + "/slot" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".sav";
      writeFile(p, 16384 + (i * 7919) % 32768, i, i % 5 == 0);
      hostFiles.push_back(p);
    }
    for (int i = 0; i < 8; i++) {
      std::string p = root + "/big/part" + std::to_string(i) + ".bin";
      writeFile(p, 25u << 20, 1000 + i, i % 2 == 0);
      hostFiles.push_back(p);
    }
    // The generated tree goes to the disk now, so that no measured flush
    // writes it as well.
    ::sync();
    cfg.BackupRoot = "C:\\Backups";
    machine.Dir(cfg.BackupRoot);  // the engine never makes a root that is not there
    db = std::move(*sqlite::Store::Open(machine.Host("C:\\db\\v.db")));
    (void)db->UpsertGame(game);
    (void)db->UpsertSaveLocation(loc);
    eng = std::make_unique<Engine>(cfg, *db, [] { return Ok(); });
  }
};

World& world() {
  static World w;
  return w;
}

void report(benchmark::State& st, const char* name, double ours, double ref) {
  st.counters["reference_s"] = ref;
  st.counters["ratio"] = ours / ref;
  std::printf("%s: %.3f s, %.3f s, %.3f\n", name, ours, ref, ours / ref);
  std::fflush(stdout);
}

// The snapshot's ratio to zip is also given in CPU seconds: on a machine
// that others share, the wall time of eight threads depends on what else
// runs, the CPU time of the work much less.
void BM_Snapshot(benchmark::State& st) {
  World& w = world();
  double ours = 0, ref = 0, oursCpu = 0, refCpu = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = processCpu();
    auto made = w.eng->BackupGame(Context::Background(), w.game.ID, "manual");
    ours = seconds(t0);
    oursCpu = processCpu() - c0;
    if (!made || made->Made.size() != 1)
      st.SkipWithError("no snapshot");
    else
      w.snapshotID = made->Made[0].ID;
    std::string out = w.machine.Host("C:\\zip-ref.zip");
    std::filesystem::remove(out);
    ref = runTool({"zip", "-r", "-5", "-q", out, "."}, w.machine.Host(kSaves), &refCpu);
    st.SetIterationTime(ours);
  }
  st.counters["cpu_s"] = oursCpu;
  st.counters["reference_cpu_s"] = refCpu;
  std::printf("snapshot cpu against zip cpu: %.3f s, %.3f s, %.3f\n", oursCpu, refCpu,
              oursCpu / refCpu);
  report(st, "snapshot", ours, ref);
}

void BM_Unchanged(benchmark::State& st) {
  World& w = world();
  double ours = 0, ref = 0, oneThread = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto made = w.eng->BackupGame(Context::Background(), w.game.ID, "manual");
    ours = seconds(t0);
    if (!made || !made->Made.empty()) st.SkipWithError("unexpected snapshot");
    std::vector<std::string> argv = {"sha256sum"};
    argv.insert(argv.end(), w.hostFiles.begin(), w.hostFiles.end());
    oneThread = runTool(argv);
    // The unchanged check hashes on every core: its reference is eight
    // hashers at once, each over an eighth of the files.
    std::vector<std::vector<std::string>> eighths(8, {"openssl", "dgst", "-sha256"});
    for (size_t i = 0; i < w.hostFiles.size(); ++i) eighths[i % 8].push_back(w.hostFiles[i]);
    ref = runTools(eighths);
    st.SetIterationTime(ours);
  }
  st.counters["sha256sum_s"] = oneThread;
  std::printf("unchanged against one sha256sum: %.3f s, %.3f\n", oneThread, ours / oneThread);
  report(st, "unchanged (8 x openssl dgst -sha256)", ours, ref);
}

void BM_Restore(benchmark::State& st) {
  World& w = world();
  double ours = 0, ref = 0, flushed = 0;
  for (auto _ : st) {
    (void)fs::RemoveAll(kSaves);
    // The restore syncs every file it writes; what the earlier runs left
    // unwritten must not count as the restore's.
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    auto r = w.eng->RestoreWithProgress(Context::Background(), w.snapshotID, true, nullptr);
    ours = seconds(t0);
    if (!r) st.SkipWithError(r.error().message().c_str());
    auto snap = w.db->GetSnapshot(w.snapshotID);
    std::string dest = w.machine.Host("C:\\unzip-ref");
    std::filesystem::remove_all(dest);
    ref = runTool({"unzip", "-q", "-o", w.machine.Host(snap->ArchivePath), "-d", dest});
    // The restore puts every byte on the disk before it reports; unzip
    // leaves its files in the page cache. Flushed (syncfs), the extraction
    // shows what the durability costs on this disk.
    flushed = ref + runTool({"sync", "-f", dest});
    st.SetIterationTime(ours);
  }
  st.counters["durable_reference_s"] = flushed;
  st.counters["ratio_durable"] = ours / flushed;
  std::printf("restore against unzip -o and sync -f: %.3f s, %.3f\n", flushed, ours / flushed);
  report(st, "restore", ours, ref);
}

void BM_Relocate(benchmark::State& st) {
  World& w = world();
  // The save folder serves as a backup root of its own, so the move copies
  // the whole generated tree; the old copies are kept.
  config::Config cfg = config::defaultConfig();
  cfg.BackupRoot = kSaves;
  auto eng = std::make_unique<Engine>(
      cfg, *w.db, [] { return Ok(); }, EngineOptions{.machine = platform::Current});
  double ours = 0, ref = 0, flushed = 0;
  for (auto _ : st) {
    // The move syncs the file system; what the earlier runs and their
    // reference tools left unwritten must not count as the move's.
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    auto r = eng->RelocateRoot(Context::Background(), "C:\\Moved", false, nullptr);
    ours = seconds(t0);
    if (!r) st.SkipWithError(r.error().message().c_str());
    std::string dest = w.machine.Host("C:\\cp-ref");
    std::filesystem::remove_all(dest);
    ref = runTool({"cp", "-a", w.machine.Host(kSaves), dest});
    // The move puts every byte on the disk before the database points at
    // it; cp -a leaves its copy in the page cache. The copy then flushed
    // (syncfs) shows what the durability costs on this disk.
    flushed = ref + runTool({"sync", "-f", dest});
    st.SetIterationTime(ours);
  }
  st.counters["durable_reference_s"] = flushed;
  st.counters["ratio_durable"] = ours / flushed;
  std::printf("relocate against cp -a and sync -f: %.3f s, %.3f\n", flushed, ours / flushed);
  report(st, "relocate", ours, ref);
}

BENCHMARK(BM_Snapshot)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Unchanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Restore)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Relocate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmorant::backup

BENCHMARK_MAIN();

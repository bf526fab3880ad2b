// The staged application list of 1,000 games with 600x900 JPEG covers: the
// first build converts every cover to PNG (on every core), the second
// converts none. The counters give the PNG bytes written and, when
// ImageMagick is installed, the bytes and the time of eight `mogrify`
// processes at once, each converting an eighth of the covers to RGBA PNG
// files, the same work on as many cores, and the ratio of our time to theirs
// (the program itself, not the first `mogrify` on PATH, which may be a
// wrapper script). Everything made is removed at the end.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/sunshine/apps.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::sunshine {
namespace {

namespace stdfs = std::filesystem;
constexpr int kGames = 1000;

struct Library {
  testing::TempDir dir;
  Layout layout;
  std::vector<SyncGame> games;
  Library() {
    layout.configDir = dir.Sub("config/sunshine");
    layout.path = dir.Sub("bin");
    layout.dataDir = dir.Sub("data");
    stdfs::create_directories(dir.Sub("bin"));
    std::ofstream(dir.Sub("bin/sunshine")) << "";
    stdfs::permissions(dir.Sub("bin/sunshine"), stdfs::perms::owner_all);
    stdfs::create_directories(dir.Sub("covers"));
    std::vector<unsigned char> px(600 * 900 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7) % 251);
    const std::string first = dir.Sub("covers/c0.jpg");
    stbi_write_jpg(first.c_str(), 600, 900, 3, px.data(), 90);
    for (int i = 0; i < kGames; ++i) {
      const std::string cover = dir.Sub("covers/c" + std::to_string(i) + ".jpg");
      if (i > 0) stdfs::copy_file(first, cover);
      games.push_back({"Game " + std::to_string(i), "/g/" + std::to_string(i) + "/game.exe",
                       "/g/" + std::to_string(i), "/prefix", "", false, "gog", cover,
                       "game_" + std::to_string(i), "/opt/velmorant/velmorant"});
    }
  }
};

int64_t pngBytes(const std::string& dir) {
  int64_t n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) n += static_cast<int64_t>(e.file_size());
  return n;
}

// One library for both benchmarks: the second sync starts from the covers
// the first one converted. Removed with everything in it when the run ends.
Library& library() {
  static Library lib;
  return lib;
}

// ImageMagick's own mogrify, or "" when it is not installed.
std::string mogrify() {
  for (const char* p : {"/usr/bin/mogrify-im6.q16", "/usr/bin/mogrify-im7.q16", "/usr/bin/mogrify"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

void BM_FirstSync(benchmark::State& state) {
  double lastSeconds = 0;  // the last first sync
  Library& lib = library();
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(lib.layout.dataDir);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    Result<StagedApps> staged = buildApps(lib.layout, lib.games, {});
    lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!staged) state.SkipWithError(staged.error().message().c_str());
    state.PauseTiming();
    if (staged) bytes = pngBytes(staged->artDir);
    state.ResumeTiming();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  const std::string tool = mogrify();
  if (tool.empty()) return;
  const std::string im = lib.dir.Sub("im");
  stdfs::remove_all(im);
  stdfs::create_directories(im);
  constexpr int kProcesses = 8;
  std::vector<std::string> cmds(kProcesses);
  for (std::string& cmd : cmds)
    cmd = "'" + tool + "' -path '" + im + "' -format png -define png:color-type=6";
  for (int i = 0; i < kGames; ++i) cmds[i % kProcesses] += " '" + lib.games[i].CoverAbsPath + "'";
  std::vector<int> status(kProcesses, -1);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> running;
    for (int p = 0; p < kProcesses; ++p)
      running.emplace_back([&, p] { status[p] = std::system((cmds[p] + " 2>/dev/null").c_str()); });
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (std::all_of(status.begin(), status.end(), [](int st) { return st == 0; })) {
    const double ours = lastSeconds;
    state.counters["mogrify8_png_bytes"] = static_cast<double>(pngBytes(im));
    state.counters["mogrify8_s"] = took.count();
    state.counters["ours_s"] = ours;
    state.counters["ours_per_mogrify8"] = ours / took.count();
    state.counters["png_bytes_per_mogrify8"] =
        static_cast<double>(bytes) / static_cast<double>(pngBytes(im));
  }
  stdfs::remove_all(im);
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SecondSync(benchmark::State& state) {
  Library& lib = library();
  // Run alone, it converts the covers first.
  if (!stdfs::exists(lib.layout.dataDir)) {
    Result<StagedApps> first = buildApps(lib.layout, lib.games, {});
    if (!first) state.SkipWithError(first.error().message().c_str());
  }
  for (auto _ : state) benchmark::DoNotOptimize(buildApps(lib.layout, lib.games, {}));
}
BENCHMARK(BM_SecondSync)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant::sunshine
BENCHMARK_MAIN();

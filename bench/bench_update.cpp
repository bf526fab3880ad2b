// The self-update's heavy steps, each measured in processes of their own so
// that the peak resident memory is that of the work alone:
//  - BM_ApplyUpdate: this program as the updater (check, 50 MB archive
//    download with its digest, extraction, replacement of a copy) against a
//    loopback release host;
//  - BM_CurlSha256Unzip: the same archive through `curl -o`, `sha256sum`
//    and `unzip -p`, one after the other;
//  - BM_SplashShown: the update splash of the program (build/…/app/velmorant)
//    started under Xvfb until it reports itself shown, against the 3 s the
//    restart waits for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "internal/releases/release_fake.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/x_server.h"
#include "internal/updater/updater.h"
#include "internal/updatesplash/updatesplash.h"

extern char** environ;

namespace velmorant {
namespace {

namespace stdfs = std::filesystem;
constexpr const char* kTag = "v0.20.0";
constexpr std::size_t kArchiveBytes = std::size_t{50} << 20;

// The updater's side, run as "bench_update --apply <base> <exe>".
int applyMain(const std::string& base, const std::string& exe) {
  updater::Updater up(
      {.CurrentVersion = "v0.19.11",
       .sources = {releases::Source{.Name = "github", .Base = base, .Owner = "o", .Repo = "r"}},
       .ExePath = exe});
  const Context ctx = Context::Background();
  Result<updater::UpdateInfo> info = up.Check(ctx);
  if (!info || !info->Available) {
    std::fprintf(stderr, "check: %s\n", info ? "not available" : info.error().message().c_str());
    return 1;
  }
  Status st = up.Apply(ctx, *info);
  if (!st) {
    std::fprintf(stderr, "apply: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

struct Run {
  int exitCode = -1;
  double peakMiB = 0;
};

// Runs `args` (found on PATH) under GNU time with stdout to `out` ("" =
// /dev/null) and waits. The peak resident size is the one time reports for
// the command: a process started straight from this one would count this
// process's own memory too, which it shares until it runs the command.
Run run(const std::string& scratch, const std::vector<std::string>& args,
        const std::string& out = "", bool quiet = false) {
  const std::string report = scratch + "/time.txt";
  std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", report};
  all.insert(all.end(), args.begin(), args.end());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run r;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The last word: time puts "Command exited with non-zero status N" first.
  std::ifstream in(report);
  std::string word, last;
  while (in >> word) last = word;
  r.peakMiB = std::atof(last.c_str()) / 1024.0;
  return r;
}

// One loopback release host publishing a 50 MB archive (the program inside
// does not compress, so the archive is as large as the download).
struct Release {
  releases::FakeReleaseHost host;
  testing::TempDir dir;
  std::string asset = updater::assetBaseName(updater::Options{}, kTag);
  std::string url;
  std::string self;
  Release() {
    std::string program(kArchiveBytes, '\0');
    std::mt19937_64 gen(11);
    for (std::size_t i = 0; i + 8 <= program.size(); i += 8) {
      const auto v = gen();
      std::memcpy(program.data() + i, &v, 8);
    }
    const std::string zip = releases::ZipOf({{"velmorant", program}});
    host.SetTag(kTag);
    host.AddFile(asset, zip);
    host.AddFile("checksums.txt", releases::Sha256Hex(zip) + "  " + asset + "\n");
    url = host.Base() + "/o/r/releases/download/" + kTag + "/" + asset;
    self = stdfs::read_symlink("/proc/self/exe").string();
    stdfs::create_directories(dir.Sub("app"));
  }
  static Release& get() {
    static Release r;
    return r;
  }
};

void BM_ApplyUpdate(benchmark::State& state) {
  Release& rel = Release::get();
  const std::string exe = rel.dir.Sub("app/velmorant");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(exe) << "#!/bin/sh\n";
    stdfs::remove(rel.dir.Sub("app/.velmorant.old"));
    state.ResumeTiming();
    Run r = run(rel.dir.path(), {rel.self, "--apply", rel.host.Base(), exe});
    if (r.exitCode != 0) {
      state.SkipWithError("the update failed (or /usr/bin/time is missing)");
      break;
    }
    peak = std::max(peak, r.peakMiB);
  }
  if (stdfs::file_size(exe) != kArchiveBytes) state.SkipWithError("the copy was not replaced");
  // The same process when the check finds no release: what it holds before
  // any archive byte arrives.
  Run idle = run(rel.dir.path(), {rel.self, "--apply", rel.host.Base() + "/none", exe}, "", true);
  state.counters["peak_rss_MiB"] = peak;
  state.counters["no_release_rss_MiB"] = idle.peakMiB;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_ApplyUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlSha256Unzip(benchmark::State& state) {
  Release& rel = Release::get();
  const std::string zip = rel.dir.Sub("curl.zip");
  const std::string out = rel.dir.Sub("curl-velmorant");
  double curl = 0, sha = 0, unzip = 0;
  for (auto _ : state) {
    Run a = run(rel.dir.path(), {"curl", "-sf", "-o", zip, rel.url});
    Run b = run(rel.dir.path(), {"sha256sum", zip});
    Run c = run(rel.dir.path(), {"unzip", "-p", zip, "velmorant"}, out);
    if (a.exitCode != 0 || b.exitCode != 0 || c.exitCode != 0) {
      state.SkipWithError("time, curl, sha256sum or unzip failed (installed?)");
      break;
    }
    curl = std::max(curl, a.peakMiB);
    sha = std::max(sha, b.peakMiB);
    unzip = std::max(unzip, c.peakMiB);
  }
  state.counters["peak_rss_MiB"] = std::max({curl, sha, unzip});
  state.counters["curl_rss_MiB"] = curl;
  state.counters["sha256sum_rss_MiB"] = sha;
  state.counters["unzip_rss_MiB"] = unzip;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_CurlSha256Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The splash's pid among this process's children (Launch does not name it).
pid_t splashChild() {
  for (const auto& task : stdfs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
      std::string line((std::istreambuf_iterator<char>(cmd)), {});
      if (line.find("--update-splash") != std::string::npos) return pid;
    }
  }
  return 0;
}

// Ends the splash (it would wait for this process) and waits until it is gone.
void endSplash(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  if (fd < 0) return;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  ::select(fd + 1, &set, nullptr, nullptr, nullptr);
  ::close(fd);
}

void BM_SplashShown(benchmark::State& state) {
  const std::string program = std::string(VELMORANT_BINARY_DIR) + "/app/velmorant";
  if (!stdfs::exists(program)) {
    state.SkipWithError("app/velmorant is not built");
    return;
  }
  auto x = testing::XServer::Start();
  if (!x) {
    state.SkipWithError(x.error().message().c_str());
    return;
  }
  testing::TempDir runtime;
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Status st = updatesplash::Launch({.exe = program, .version = kTag});
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (pid_t pid = splashChild()) endSplash(pid);
    state.ResumeTiming();
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    slowest = std::max(slowest, ms);
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["limit_ms"] = 3000;
  ::unsetenv("DISPLAY");
  ::unsetenv("XDG_RUNTIME_DIR");
}
BENCHMARK(BM_SplashShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace velmorant

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--apply") == 0)
    return velmorant::applyMain(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

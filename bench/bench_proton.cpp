// Cost of Proton prefixes to a whole library scan (launchers, drive scan,
// matching, reverse scan, artwork, sizes): a native Steam client with 500
// installed games, each with a save folder under the machine's AppData, of
// which the first 50 run through Proton with prefixes in use for a while
// (300 folders of other programs in each of the prefix user's
// AppData\Roaming, AppData\Local and Documents), against the same home
// without the prefixes (the libraries' compatdata folders moved out of the
// home between scans). Each home is scanned from an empty database and again
// unchanged, in rounds that take the two homes in turn (the order swapped
// each round), each with a new database and matcher; the summary prints
// both homes' median seconds and their ratio (a scan of the home without
// prefixes takes a fraction of a second, so a single scan swings with the
// machine). The manifest is generated: a title per game and 20,000 others.
// The home is removed once scanned.
//
//   bench_proton
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/machine/machine.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

constexpr int kGames = 500;
constexpr int kOtherTitles = 20000;
constexpr int kPrefixes = 50;
constexpr int kPrefixFolders = 300;
constexpr int kRounds = 15;
constexpr const char* kNative = R"(C:\home\tester\.local\share\Steam)";
constexpr const char* kLibrary = R"(D:\SteamLibrary)";
constexpr const char* kRoaming = R"(C:\users\tester\AppData\Roaming)";

// A title's name of two words and its number.
std::string title(int i) {
  static const char* const first[] = {"Amber", "Brass", "Cinder", "Dusk", "Ember", "Frost"};
  static const char* const second[] = {"Lantern", "Harbor", "Road", "Vale", "Crown", "Tide"};
  return std::string(first[i % 6]) + " " + second[(i / 6) % 6] + " " + std::to_string(i);
}

std::string appID(int i) { return std::to_string(3000000 + i); }

// A title per game (its saves under the roaming AppData) and others whose
// saves are nowhere on the machine.
std::string manifest() {
  std::string out = "---\n";
  for (int i = 0; i < kGames + kOtherTitles; ++i) {
    const std::string name = title(i);
    out += name + ":\n  files:\n    <winAppData>/Studio " + std::to_string(i % 40) + "/" + name +
           ": {}\n    <winDocuments>/My Games/" + name + ": {}\n  steam: {id: " + appID(i) + "}\n";
  }
  return out;
}

struct Fixture {
  testing::TestMachine m;
  testing::TempDir dir;
  bench::RoundServices scan{dir.path()};

  Fixture() {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", kRoaming)
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    m.Drive('d');
    testing::NativeSteamClient(m, kNative, {kNative, kLibrary});
    for (int i = 0; i < kGames; ++i) {
      const std::string lib = i % 2 == 0 ? kNative : kLibrary;
      const std::string name = title(i);
      testing::SteamGame(m, lib, appID(i), name, "game" + std::to_string(i),
                         {{"game.exe", 1 << 20}});
      m.File(std::string(kRoaming) + "\\Studio " + std::to_string(i % 40) + "\\" + name +
                 "\\slot1.sav",
             "save");
      if (i < kPrefixes) {
        testing::ProtonPrefix(m, lib, appID(i));
        testing::ProtonPrefixInUse(m, lib, appID(i), kPrefixFolders);
      }
    }
  }

  // Moves each library's compatdata folder into the home (`prefixes`) or out
  // of it, beside the databases.
  void Prefixes(bool prefixes) {
    if (prefixes == inHome) return;
    inHome = prefixes;
    int k = 0;
    for (const char* lib : {kNative, kLibrary}) {
      const std::string home = m.Host(std::string(lib) + R"(\steamapps\compatdata)");
      const std::string away = dir.path() + "/compatdata-" + std::to_string(k++);
      std::filesystem::rename(prefixes ? away : home, prefixes ? home : away);
    }
  }

  // A new empty database and services on it, as a first start has them; the
  // last one's database goes.
  void Fresh() { scan.Renew(manifest()); }

 private:
  bool inHome = true;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One library scan in the order of the library scan, with one folder cache
// for its passes as library::ScanLibrary has; seconds.
double scanOnce(Fixture& f) {
  const Context ctx = Context::Background();
  const auto start = std::chrono::steady_clock::now();
  {
    platform::FolderCache folders;
    const platform::ResolveScope scope(folders);
    (void)pipeline::Pipeline(f.scan.db.get(), nullptr, nullptr).Run(ctx, *platform::Current());
    (void)f.scan.matcher->MatchAll(ctx, nullptr);
    (void)f.scan.matcher->ReverseScan(ctx, nullptr);
    f.scan.art->EnrichAll(ctx, nullptr);
  }
  dirsize::Service(f.scan.db.get(), nullptr).Run(ctx, false);
  return seconds(start);
}

struct Costs {
  std::vector<double> empty, unchanged;  // seconds, per round
  double games = 0, saves = 0;           // stored by the last round
};
Costs with, without;

void scanHomes(benchmark::State& state) {
  auto f = std::make_unique<Fixture>();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (bool prefixes : {round % 2 == 0, round % 2 != 0}) {
        Costs& c = prefixes ? with : without;
        f->Prefixes(prefixes);
        f->Fresh();
        c.empty.push_back(scanOnce(*f));
        c.unchanged.push_back(scanOnce(*f));
        c.games = static_cast<double>(f->scan.db->ListGames()->size());
        c.saves = static_cast<double>(f->scan.db->ListAllSaveLocations()->size());
      }
    }
  }
  f->Prefixes(true);  // the home goes whole
  state.counters["with_empty_s"] = bench::Median(with.empty);
  state.counters["with_unchanged_s"] = bench::Median(with.unchanged);
  state.counters["without_empty_s"] = bench::Median(without.empty);
  state.counters["without_unchanged_s"] = bench::Median(without.unchanged);
  state.counters["with_games"] = with.games;
  state.counters["with_saves"] = with.saves;
  state.counters["without_games"] = without.games;
  state.counters["without_saves"] = without.saves;
  f.reset();
  platform::ResetKnownFolderCacheForTests();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Scan/proton_prefixes_and_none", scanHomes)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (!with.empty.empty() && !without.empty.empty()) {
    std::printf("\n%d Proton prefixes (median s of %d)  %9s %9s  ratio (goal <= 1.2)\n", kPrefixes,
                kRounds, "with", "without");
    for (auto [label, which] :
         {std::pair{"from empty", &Costs::empty}, std::pair{"unchanged", &Costs::unchanged}}) {
      const double a = bench::Median(with.*which), b = bench::Median(without.*which);
      std::printf("  %-34s %9.3f %9.3f  %.2f\n", label, a, b, b > 0 ? a / b : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}

// Cost of Proton prefixes to a whole library scan (launchers, drive scan,
// matching, reverse scan, artwork, sizes): a native Steam client with 500
// installed games, each with a save folder under the machine's AppData, of
// which the first 50 run through Proton with prefixes in use for a while
// (300 folders of other programs in each of the prefix user's
// AppData\Roaming, AppData\Local and Documents), against the same home
// without the prefixes. Each home is scanned from an empty database and
// again unchanged; the summary prints both homes' seconds and their ratio.
// The manifest is generated: a title per game and 20,000 others. Each home
// is removed once scanned.
//
//   bench_proton
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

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
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<match::Service> matcher;
  std::unique_ptr<meta::Service> art;

  explicit Fixture(bool prefixes) {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", kRoaming)
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    m.Drive('d');
    platform::ResetKnownFolderCacheForTests();
    db = std::move(*sqlite::Store::Open(dir.path() + "/velmorant.db"));
    matcher = std::make_unique<match::Service>(db.get(), manifest(), platform::Current);
    art = std::make_unique<meta::Service>(nullptr, db.get());
    testing::NativeSteamClient(m, kNative, {kNative, kLibrary});
    for (int i = 0; i < kGames; ++i) {
      const std::string lib = i % 2 == 0 ? kNative : kLibrary;
      const std::string name = title(i);
      testing::SteamGame(m, lib, appID(i), name, "game" + std::to_string(i),
                         {{"game.exe", 1 << 20}});
      m.File(std::string(kRoaming) + "\\Studio " + std::to_string(i % 40) + "\\" + name +
                 "\\slot1.sav",
             "save");
      if (prefixes && i < kPrefixes) {
        testing::ProtonPrefix(m, lib, appID(i));
        testing::ProtonPrefixInUse(m, lib, appID(i), kPrefixFolders);
      }
    }
  }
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
    (void)pipeline::Pipeline(f.db.get(), nullptr, nullptr).Run(ctx, *platform::Current());
    (void)f.matcher->MatchAll(ctx, nullptr);
    (void)f.matcher->ReverseScan(ctx, nullptr);
    f.art->EnrichAll(ctx, nullptr);
  }
  dirsize::Service(f.db.get(), nullptr).Run(ctx, false);
  return seconds(start);
}

struct Costs {
  double empty = 0, unchanged = 0;  // seconds
};
std::map<std::string, Costs> costs;

void scanHome(benchmark::State& state, const std::string& name, bool prefixes) {
  auto f = std::make_unique<Fixture>(prefixes);
  Costs c;
  for (auto _ : state) {
    c.empty = scanOnce(*f);
    c.unchanged = scanOnce(*f);
  }
  state.counters["empty_s"] = c.empty;
  state.counters["unchanged_s"] = c.unchanged;
  state.counters["games_stored"] = static_cast<double>(f->db->ListGames()->size());
  state.counters["saves_stored"] = static_cast<double>(f->db->ListAllSaveLocations()->size());
  costs[name] = c;
  f.reset();  // the home and its database go before the next one is made
  platform::ResetKnownFolderCacheForTests();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Scan/proton_prefixes",
                               [](benchmark::State& st) { scanHome(st, "with", true); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Scan/no_prefixes",
                               [](benchmark::State& st) { scanHome(st, "without", false); })
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (costs.contains("with") && costs.contains("without")) {
    const Costs& with = costs["with"];
    const Costs& without = costs["without"];
    std::printf("\n%d Proton prefixes (s)      %9s %9s  ratio (goal <= 1.2)\n", kPrefixes, "with",
                "without");
    for (auto [label, which] :
         {std::pair{"from empty", &Costs::empty}, std::pair{"unchanged", &Costs::unchanged}})
      std::printf("  %-26s %9.3f %9.3f  %.2f\n", label, with.*which, without.*which,
                  without.*which > 0 ? with.*which / without.*which : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}

// Cost of a whole library scan (launchers, drive scan, matching, reverse
// scan, artwork, sizes) over generated homes, each scanned from an empty
// database and again unchanged, every phase reported in seconds:
//  - 500 and 5,000 installed games (Steam and GOG, named after manifest
//    titles; every tenth Steam game with a Proton prefix, so each Steam
//    library's compatdata lacks most ids), 6 x N save folders of manifest
//    titles in AppData: the cost per stored game at both sizes and their
//    ratio (a scan that grows linearly keeps it near 1), and the larger
//    home's median scan in seconds.
// Both homes are made first, then scanned in rounds (--rounds=N, 5 unless
// given) that take the homes in turn (the order swapped each round), each
// from a new database and matcher; the summary takes each size's median
// round, the counters are the last round's. A scan of the smaller home takes
// a fraction of a second, so a single one swings with the machine, and the
// machine's pace drifts over the minutes a run takes. The bytes the
// process wrote during a scan (the store's log and its checkpoints) show
// whether its writing grows with the library.
// (A home with large Proton prefixes is bench_proton's: its prefixes belong
// to a native Steam client, whose prefixes the scan reads.)
// All homes use one manifest: the 400,000-title one of the
// bench_manifest_large target (it holds the 30,000 save folders of 5,000
// games); --manifest=<file> takes another. Numbers as arguments replace the
// two library sizes. The homes are removed once scanned.
//
//   bench_pipeline                 # 500 and 5,000 games, 5 rounds
//   bench_pipeline 300 3000 --rounds=3 --manifest=build/release/bench/manifest-gen.yaml
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/proc_io.h"
#include "bench/rounds.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/meta/meta.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/machine/test_seam.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

// The library sizes, the rounds and the manifest, from the command line.
std::vector<int> sizes = {500, 5000};
int rounds = 5;
std::string manifestFile = VELMORANT_BENCH_MANIFEST;

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A template that names one plain folder under the roaming or local AppData.
bool plainAppDataFolder(std::string_view tmpl) {
  if (!tmpl.starts_with("<winAppData>/") && !tmpl.starts_with("<winLocalAppData>/")) return false;
  if (fs::HasGlobMeta(tmpl)) return false;
  const std::string_view last = tmpl.substr(tmpl.rfind('/') + 1);
  return last.find('.') == std::string_view::npos && tmpl.find('<', 1) == std::string_view::npos;
}

// What a generated home holds.
struct Home {
  int games = 500;
  int protonEvery = 10;  // every n-th Steam game has a Proton prefix (0: none)
};

struct Fixture {
  testing::TestMachine m;
  testing::TempDir dir;
  bench::RoundServices scan{dir.path()};
  std::string manifest;

  explicit Fixture(const Home& home) : manifest(readFile(manifestFile.c_str())) {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    m.Drive('d');
    Fresh();

    // Titles with a plain AppData save folder: the first 6 x games get a
    // save file there; the first `games` of them are installed as well.
    const int saveFolders = 6 * home.games;
    const match::ManifestIndex& idx = scan.matcher->buildIndex();
    const match::TemplateVars base = match::DefaultVars(*platform::Current(), "", "");
    const char* libraries[] = {R"(C:\Steam)", R"(D:\SteamLibrary)"};
    testing::SteamClient(m, libraries[0], {libraries[0], libraries[1]});
    // Both libraries have a compatdata folder, as on a machine where Proton
    // ran once.
    for (const char* lib : libraries) m.Dir(std::string(lib) + R"(\steamapps\compatdata)");
    int saves = 0;
    int steamGames = 0;
    for (const match::TitleInfo& t : idx.titles()) {
      if (saves == saveFolders) break;
      if (idx.AliasOf(t.title) || t.title.find_first_of("\\/:*?\"<>|") != std::string::npos)
        continue;
      for (const auto& [tmpl, spec] : t.entry.Files) {
        if (!plainAppDataFolder(tmpl)) continue;
        match::TemplateVars vars = base;
        vars.GameName = t.title;
        auto path = match::Render(tmpl, vars);
        if (!path) continue;
        m.File(*path + "\\slot1.sav", "save");
        if (saves < home.games / 2) {
          const std::string appid =
              std::to_string(t.entry.Steam ? t.entry.Steam->ID : 90000000 + saves);
          const char* lib = libraries[saves % 2];
          testing::SteamGame(m, lib, appid, t.title, "game" + std::to_string(saves),
                             {{"game.exe", 40 << 20}});
          if (home.protonEvery > 0 && steamGames % home.protonEvery == 0)
            testing::ProtonPrefix(m, lib, appid);
          ++steamGames;
        } else if (saves < home.games) {
          testing::GogGame(m,
                           {.id = std::to_string(2000 + saves),
                            .name = t.title,
                            .path = R"(D:\GOG Games\g)" + std::to_string(saves),
                            .exe = "game.exe"},
                           {{"game.exe", 40 << 20}});
        }
        ++saves;
        break;
      }
    }
    if (saves < saveFolders)
      std::fprintf(stderr, "bench_pipeline: the manifest holds %d plain save folders, not %d\n",
                   saves, saveFolders);
  }

  // Makes this home's machine the current one.
  void Use() {
    (void)platform::SetCurrentForTests(m.machine());
    platform::ResetKnownFolderCacheForTests();
  }

  // A new empty database and services on it, the manifest loaded as a
  // running program has it; the last round's database goes.
  void Fresh() {
    scan.Renew(manifest);
    (void)scan.matcher->buildIndex();
  }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One library scan, phase by phase, in the order of the library scan, with
// one folder cache for its passes as library::ScanLibrary has; the total in
// seconds.
double scanOnce(Fixture& f, benchmark::State& state, const std::string& prefix) {
  const Context ctx = Context::Background();
  const int64_t written = bench::ProcSelfIO("wchar");
  const auto start = std::chrono::steady_clock::now();
  {
    platform::FolderCache folders;
    const platform::ResolveScope scope(folders);
    auto t = std::chrono::steady_clock::now();
    auto res = pipeline::Pipeline(f.scan.db.get(), nullptr, nullptr).Run(ctx, *platform::Current());
    state.counters[prefix + "pipeline_s"] = seconds(t);
    state.counters[prefix + "games_upserted"] = static_cast<double>(res ? res->GamesUpserted : -1);

    t = std::chrono::steady_clock::now();
    (void)f.scan.matcher->MatchAll(ctx, nullptr);
    state.counters[prefix + "match_s"] = seconds(t);

    t = std::chrono::steady_clock::now();
    auto rev = f.scan.matcher->ReverseScan(ctx, nullptr);
    state.counters[prefix + "reverse_s"] = seconds(t);

    t = std::chrono::steady_clock::now();
    f.scan.art->EnrichAll(ctx, nullptr);
    state.counters[prefix + "enrich_s"] = seconds(t);
  }
  auto t = std::chrono::steady_clock::now();
  dirsize::Service(f.scan.db.get(), nullptr).Run(ctx, false);
  state.counters[prefix + "sizes_s"] = seconds(t);
  const double total = seconds(start);
  state.counters[prefix + "s"] = total;
  state.counters[prefix + "written_MB"] =
      static_cast<double>(bench::ProcSelfIO("wchar") - written) / 1e6;
  return total;
}

// What one home's two scans cost, for the summary.
struct Costs {
  std::vector<double> empty, unchanged;  // seconds, per round
  double stored = 0;                     // games in the store after the last round
};
std::map<std::string, Costs> costs;

// Every home, made in the order of `sizes` and removed in the reverse order
// (each machine restores the one before it).
void scanHomes(benchmark::State& state) {
  std::vector<std::unique_ptr<Fixture>> homes;
  for (int n : sizes) homes.push_back(std::make_unique<Fixture>(Home{.games = n}));
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      for (size_t k = 0; k < homes.size(); ++k) {
        const size_t at = round % 2 == 0 ? k : homes.size() - 1 - k;
        Fixture& f = *homes[at];
        const std::string prefix = std::to_string(sizes[at]) + "_";
        f.Use();
        if (round > 0) f.Fresh();
        Costs& c = costs["games/" + std::to_string(sizes[at])];
        c.empty.push_back(scanOnce(f, state, prefix + "empty_"));
        c.unchanged.push_back(scanOnce(f, state, prefix + "unchanged_"));
        c.stored = static_cast<double>(f.scan.db->ListGames()->size());
        state.counters[prefix + "games_stored"] = c.stored;
      }
    }
  }
  while (!homes.empty()) homes.pop_back();
  platform::ResetKnownFolderCacheForTests();
}

void printSummary() {
  auto perGame = [](const Costs& c, std::vector<double> Costs::*which) {
    return c.stored > 0 ? 1000.0 * bench::Median(c.*which) / c.stored : 0.0;
  };
  const std::string small = "games/" + std::to_string(sizes[0]);
  const std::string large = "games/" + std::to_string(sizes[1]);
  if (costs.contains(small) && costs.contains(large)) {
    const Costs& a = costs[small];
    const Costs& b = costs[large];
    std::printf("\ncost per stored game (ms, median of %d)  %9s %9s  ratio (goal <= 1.1)\n", rounds,
                small.c_str(), large.c_str());
    for (auto [label, which] :
         {std::pair{"from empty", &Costs::empty}, std::pair{"unchanged", &Costs::unchanged}}) {
      const double x = perGame(a, which), y = perGame(b, which);
      std::printf("  %-37s %9.3f %9.3f  %.2f\n", label, x, y, x > 0 ? y / x : 0.0);
    }
    // The larger home's whole scan; 5,000 games unchanged has a goal of its own.
    std::printf("%s, median scan (s)  from empty %.2f  unchanged %.2f%s\n", large.c_str(),
                bench::Median(b.empty), bench::Median(b.unchanged),
                sizes[1] == 5000 ? "  (goal unchanged <= 1.7 on a quiet machine)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The library sizes, --rounds and --manifest are ours; the rest goes to the library.
  std::vector<char*> rest{argv[0]};
  std::vector<int> given;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--manifest=")) {
      manifestFile = std::string(a.substr(11));
    } else if (a.starts_with("--rounds=")) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string_view::npos) {
      given.push_back(std::atoi(argv[i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!given.empty()) sizes = given;
  if (sizes.size() < 2) sizes.push_back(sizes[0] * 10);
  std::string name = "BM_Scan/games";
  for (int n : sizes) name += "/" + std::to_string(n);
  benchmark::RegisterBenchmark(name.c_str(), scanHomes)->Iterations(1)->Unit(benchmark::kSecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::AddCustomContext("manifest", manifestFile);
  benchmark::RunSpecifiedBenchmarks();
  printSummary();
  benchmark::Shutdown();
  return 0;
}

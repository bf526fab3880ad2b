// A whole matching pass (MatchAll) over 1,000 generated games and the cost of
// choosing one game's manifest entry, on a temporary prefix where few of the
// manifest's save paths exist, against a full-size generated manifest
// (52,500 titles). Goal: 1,000 games matched in under 1 s, path checks included.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/match/manifest_index.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/machine/machine.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"
#include "internal/util/ids.h"

namespace {

using namespace velmorant;

constexpr int kGames = 1000;

std::string readManifest() {
  std::ifstream in(VELMORANT_BENCH_MANIFEST, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One library: a prefix with the user's folders and a handful of save
// folders, a store with 1,000 games (a third named exactly as a manifest
// title, a third with the words reordered, a third unknown to the manifest),
// no Steam ids so that every game goes through the candidate ranking.
struct Library {
  testing::TestMachine machine;
  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<match::Service> svc;
  std::vector<domain::Game> games;

  Library() {
    machine.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    platform::ResetKnownFolderCacheForTests();
    db = std::move(*sqlite::Store::Open(dir.Sub("velmorant.db")));
    svc = std::make_unique<match::Service>(db.get(), readManifest(), platform::Current);
    const auto titles = svc->buildIndex().titles();
    const size_t step = titles.size() / kGames;
    for (int i = 0; i < kGames; ++i) {
      const match::TitleInfo& t = titles[i * step];
      std::string name = t.title;
      if (i % 3 == 1 && t.tokens.size() > 1)
        name = t.tokens.back() + " " + t.tokens.front() + " " + std::to_string(i);
      if (i % 3 == 2) name = "Unlisted Game " + std::to_string(i);
      if (i % 50 == 0)
        machine.File(
            R"(C:\users\tester\AppData\Local\Studio )" + std::to_string(i) + R"(\save.dat)", "x");
      domain::Game g{.ID = util::GameID(name, std::to_string(i)),
                     .Name = name,
                     .Slug = util::Slug(name) + "-" + std::to_string(i)};
      (void)db->UpsertGame(g);
      games.push_back(g);
    }
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_MatchAll(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    Status s = lib.svc->MatchAll(Context::Background(), nullptr);
    if (!s) state.SkipWithError(s.error().what());
  }
  state.counters["games"] = kGames;
}
BENCHMARK(BM_MatchAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BestManifestEntry(benchmark::State& state) {
  Library& lib = library();
  std::vector<match::TemplateVars> vars;
  for (const auto& g : lib.games)
    vars.push_back(match::DefaultVars(*platform::Current(), g.Name, ""));
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const size_t k = i++ % lib.games.size();
    found += lib.svc->bestManifestEntry(lib.games[k], vars[k]) != nullptr;
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(i));
}
BENCHMARK(BM_BestManifestEntry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

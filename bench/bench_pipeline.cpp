// Cost of a whole library scan: N installed games (500 unless the first
// argument says otherwise; Steam and GOG, named after manifest titles), 6 x N
// save folders of manifest titles in AppData, and the generated manifest
// (52,500 titles; --manifest=<file> takes another, such as the 400,000-title
// one of the bench_manifest_large target, which holds the 30,000 folders of
// 5,000 games). The first scan starts from an empty database, the second
// finds everything unchanged. Each phase of the scan, in the order the
// library scan runs them, is reported in seconds.
//
//   bench_pipeline 5000 --manifest=build/release/bench/manifest-gen-large.yaml
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/meta/meta.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

// The library's size and the manifest, from the command line.
int kGames = 500;
int kSaveFolders = 3000;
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

struct Fixture {
  testing::TestMachine m;
  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<match::Service> matcher;
  std::unique_ptr<meta::Service> art;

  Fixture() {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    m.Drive('d');
    platform::ResetKnownFolderCacheForTests();
    db = std::move(*sqlite::Store::Open(dir.path() + "/velmorant.db"));
    matcher = std::make_unique<match::Service>(db.get(), readFile(manifestFile.c_str()));
    art = std::make_unique<meta::Service>(nullptr, db.get());

    // Titles with a plain AppData save folder: the first kSaveFolders get a
    // save file there; the first kGames of them are installed as well.
    const match::ManifestIndex& idx = matcher->buildIndex();
    const match::TemplateVars base = match::DefaultVars("", "");
    testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", R"(D:\SteamLibrary)"});
    int saves = 0;
    for (const match::TitleInfo& t : idx.titles()) {
      if (saves == kSaveFolders) break;
      if (idx.AliasOf(t.title) || t.title.find_first_of("\\/:*?\"<>|") != std::string::npos)
        continue;
      for (const auto& [tmpl, spec] : t.entry.Files) {
        if (!plainAppDataFolder(tmpl)) continue;
        match::TemplateVars vars = base;
        vars.GameName = t.title;
        auto path = match::Render(tmpl, vars);
        if (!path) continue;
        m.File(*path + "\\slot1.sav", "save");
        if (saves < kGames / 2) {
          const std::string appid =
              std::to_string(t.entry.Steam ? t.entry.Steam->ID : 90000000 + saves);
          testing::SteamGame(m, saves % 2 ? R"(D:\SteamLibrary)" : R"(C:\Steam)", appid, t.title,
                             "game" + std::to_string(saves), {{"game.exe", 40 << 20}});
        } else if (saves < kGames) {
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
    if (saves < kSaveFolders)
      std::fprintf(stderr, "bench_pipeline: the manifest holds %d plain save folders, not %d\n",
                   saves, kSaveFolders);
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // lives for the whole run
  return *f;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One library scan, phase by phase, in the order of the library scan.
void scanOnce(benchmark::State& state) {
  Fixture& f = fixture();
  const Context ctx = Context::Background();
  int64_t games = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto res = pipeline::Pipeline(f.db.get(), nullptr, nullptr).Run(ctx);
    state.counters["pipeline_s"] = seconds(t);
    games = res->GamesUpserted;

    t = std::chrono::steady_clock::now();
    (void)f.matcher->MatchAll(ctx, nullptr);
    state.counters["match_s"] = seconds(t);

    t = std::chrono::steady_clock::now();
    auto rev = f.matcher->ReverseScan(ctx, nullptr);
    state.counters["reverse_s"] = seconds(t);
    state.counters["reverse_created"] = static_cast<double>(rev ? rev->NewGamesCreated : -1);

    t = std::chrono::steady_clock::now();
    f.art->EnrichAll(ctx, nullptr);
    state.counters["enrich_s"] = seconds(t);

    t = std::chrono::steady_clock::now();
    dirsize::Service(f.db.get(), nullptr).Run(ctx, false);
    state.counters["sizes_s"] = seconds(t);
  }
  state.counters["games_upserted"] = static_cast<double>(games);
  state.counters["games_stored"] = static_cast<double>(f.db->ListGames()->size());
}

void BM_ScanFromEmpty(benchmark::State& state) { scanOnce(state); }
void BM_ScanUnchanged(benchmark::State& state) { scanOnce(state); }

BENCHMARK(BM_ScanFromEmpty)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ScanUnchanged)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The library size and --manifest are ours; the rest goes to the library.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--manifest=")) {
      manifestFile = std::string(a.substr(11));
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string_view::npos) {
      kGames = std::atoi(argv[i]);
      kSaveFolders = 6 * kGames;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::AddCustomContext("games", std::to_string(kGames));
  benchmark::AddCustomContext("save_folders", std::to_string(kSaveFolders));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Cost of a whole library scan: 500 installed games (Steam and GOG, named
// after manifest titles), 3,000 save folders of manifest titles in AppData,
// and the 52,500-title generated manifest. The first scan starts from an
// empty database (goal: under 2 s), the second finds everything unchanged
// (goal: under 1 s).
// Each phase of the scan, in the order the library scan runs them, is
// reported in seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

constexpr int kGames = 500;
constexpr int kSaveFolders = 3000;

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
    matcher = std::make_unique<match::Service>(db.get(), readFile(VELMORANT_BENCH_MANIFEST));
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

BENCHMARK_MAIN();

// Cover enrichment of a 500-game library against a loopback image host that
// answers every picture after 50 ms: the workers must overlap, so the wall
// time stays near (games x pictures per game x 50 ms / workers), and memory
// stays flat (peak resident size as a counter).
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config.h"
#include "internal/meta/meta.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

constexpr int kGames = 500;
constexpr int kPicturesPerGame = 3;  // cover, hero and icon from the image host
constexpr auto kDelay = std::chrono::milliseconds(50);

std::string png() {
  std::string out;
  std::vector<unsigned char> px(600 * 90, 77);
  stbi_write_png_to_func(
      [](void* c, void* d, int n) {
        static_cast<std::string*>(c)->append(static_cast<const char*>(d), static_cast<size_t>(n));
      },
      &out, 600, 90, 1, px.data(), 600);
  return out;
}

void BM_EnrichAll(benchmark::State& state) {
  const std::string pic = png();
  testing::LoopbackHttp host;
  std::atomic<int> served{0};
  std::atomic<int> inFlight{0}, mostInFlight{0};  // pictures being answered at once
  host.srv().new_task_queue = [] { return new httplib::ThreadPool(16); };
  host.srv().Get(R"(/steam/apps/\d+/(library_600x900_2x|library_hero|capsule_184x69)\.jpg)",
                 [&](const httplib::Request&, httplib::Response& res) {
                   const int now = ++inFlight;
                   for (int most = mostInFlight; now > most;)
                     if (mostInFlight.compare_exchange_weak(most, now)) break;
                   std::this_thread::sleep_for(kDelay);  // the image host's latency
                   --inFlight;
                   ++served;
                   res.set_content(pic, "image/png");
                 });
  host.Start();

  for (auto _ : state) {
    state.PauseTiming();
    testing::TestMachine m;
    m.Dir(R"(C:\data\cache\covers)");
    config::Config c = config::defaultConfig();
    c.UserDataDir = R"(C:\data)";
    auto cfg = std::make_shared<config::Config>(c);
    auto db = sqlite::Store::Open(m.Host(R"(C:\data\v.db)"));
    if (!db) {
      state.SkipWithError("open db");
      return;
    }
    for (int i = 0; i < kGames; ++i) {
      domain::Game g{.ID = "game_" + std::to_string(i),
                     .Name = "Game " + std::to_string(i),
                     .Slug = "game-" + std::to_string(i),
                     .SteamAppID = 1000 + i};
      (void)(*db)->UpsertGame(g);
    }
    auto svc = std::make_unique<meta::Service>(
        cfg, db->get(), meta::Endpoints{.steamImages = host.Base(), .steamGridDB = host.Base()});
    served = 0;
    mostInFlight = 0;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    svc->EnrichAll(Context::Background(), nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    const double goal = 1.2 * kGames * kPicturesPerGame *
                        std::chrono::duration<double>(kDelay).count() / meta::kEnrichWorkers;
    state.counters["wall_s"] = wall;
    state.counters["goal_s"] = goal;
    state.counters["within_goal"] = wall <= goal ? 1 : 0;
    state.counters["pictures"] = served.load();
    // The workers overlap when this reaches their number.
    state.counters["most_in_flight"] = mostInFlight.load();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnrichAll)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

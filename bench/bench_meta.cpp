// Cover enrichment of a 500-game library against a loopback image host that
// answers every picture after 50 ms: the workers must overlap, so the wall
// time stays near (games x pictures per game x 50 ms / workers), and memory
// stays flat (peak resident size as a counter). And a pass whose hosts cannot
// be reached, against one connect time-out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stb/stb_image_write.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// A 388-game pass whose art hosts cannot be reached, with the service's own
// time-outs: one port refuses (a machine offline answers as fast), the other
// drops every connection attempt (a listener whose queue is full, as a host
// behind a dead route or a resolver that drops queries), so its requests end
// at the connect time-out. The pass asks each host nothing more once it
// failed; reference: one connect time-out.
void BM_EnrichUnreachable(benchmark::State& state) {
  int refusing = socket(AF_INET, SOCK_STREAM, 0);
  int dropping = socket(AF_INET, SOCK_STREAM, 0);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  auto portOf = [](int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  };
  bind(refusing, reinterpret_cast<sockaddr*>(&at), sizeof at);  // bound, never listening
  bind(dropping, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(dropping, 0);
  sockaddr_in to = at;
  to.sin_port = htons(portOf(dropping));
  connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);  // fills the queue
  const std::string refused = "http://127.0.0.1:" + std::to_string(portOf(refusing));
  const std::string dropped = "http://127.0.0.1:" + std::to_string(portOf(dropping));

  for (auto _ : state) {
    state.PauseTiming();
    testing::TestMachine m;
    m.Dir(R"(C:\data\cache\covers)");
    config::Config c = config::defaultConfig();
    c.UserDataDir = R"(C:\data)";
    c.SteamGridDBKey = "key";
    auto cfg = std::make_shared<config::Config>(c);
    auto db = sqlite::Store::Open(m.Host(R"(C:\data\v.db)"));
    if (!db) {
      state.SkipWithError("open db");
      return;
    }
    for (int i = 0; i < 388; ++i) {
      domain::Game g{.ID = "game_" + std::to_string(i),
                     .Name = "Game " + std::to_string(i),
                     .Slug = "game-" + std::to_string(i),
                     .SteamAppID = i % 3 == 0 ? 0 : 1000 + i};
      (void)(*db)->UpsertGame(g);
    }
    auto svc = std::make_unique<meta::Service>(
        cfg, db->get(), meta::Endpoints{.steamImages = dropped, .steamGridDB = refused});
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    svc->EnrichAll(Context::Background(), nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ref = std::chrono::duration<double>(meta::kConnectTimeout).count();
    state.counters["wall_s"] = wall;
    state.counters["reference_s"] = ref;
    state.counters["ratio"] = wall / ref;
    std::printf("enrich unreachable: %.3f s, %.3f s, %.3f\n", wall, ref, wall / ref);
  }
  close(filler);
  close(dropping);
  close(refusing);
}
BENCHMARK(BM_EnrichUnreachable)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

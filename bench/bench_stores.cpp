// The store service under a large account: the sync of 5,000 owned titles
// read from a loopback GOG fake (50 pages of 100, as the provider pages,
// answered at once from prepared bodies) and merged into a library of 1,000
// installed games in a real database file; then the aggregated library over
// those 5,000 owned and 1,000 installed titles. The sync reports the resident
// memory it added over the state before it ("rss_over_base_MB", the peak; a
// true figure for the first run in the process only, since later ones reuse
// the heap that earlier ones freed) and the CPU time of all threads, the
// fake's included ("cpu_all_threads_ms", per sync), beside the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/platform/http/http.h"
#include "internal/secrets/protect.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/gog.h"
#include "internal/stores/service.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"
#include "internal/util/context.h"

namespace {

using namespace velmorant;

constexpr int kOwned = 5'000;
constexpr int kPerPage = 100;
constexpr int kPages = kOwned / kPerPage;
constexpr int kGames = 1'000;
constexpr const char* kUser = "4242";

// The title of owned product `n`; the first kGames are also local games.
std::string title(int n) { return "Bench Title " + std::to_string(n); }

// The product pages, rendered once so the fake costs little while timed.
const std::vector<std::string>& pages() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> out;
    for (int p = 0; p < kPages; ++p) {
      nlohmann::json products = nlohmann::json::array();
      for (int i = 0; i < kPerPage; ++i) {
        int n = p * kPerPage + i;
        products.push_back({{"id", 1'000'000 + n},
                            {"title", title(n)},
                            {"image", "//images.gog.com/p" + std::to_string(n)}});
      }
      out.push_back(nlohmann::json({{"totalPages", kPages}, {"products", products}}).dump());
    }
    return out;
  }();
  return bodies;
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The CPU time of the whole process (all threads) in milliseconds.
double processCPUms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Sets the peak resident size back to the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A machine with 1,000 installed GOG games, a GOG account whose tokens are
// in the vault, the service over them and the loopback fake that serves the
// account's products.
class Library {
 public:
  Library() {
    m.Dir("C:\\db").Dir("C:\\data").Dir("C:\\keys");
    auto st = sqlite::Store::Open(m.Host("C:\\db\\velmorant.db"));
    if (!st) {
      err = st.error().message();
      return;
    }
    db = std::move(*st);
    vault = secrets::Vault::Open("C:\\data",
                                 std::make_shared<secrets::UserProtector>("C:\\keys\\secrets.key"));
    nlohmann::json tokens = {{"accessToken", "access"},
                             {"refreshToken", "refresh"},
                             {"expiresAt", int64_t(std::time(nullptr)) + 86'400}};
    if (!vault->Set("gog", kUser, tokens.dump())) err = "vault write failed";

    Status s = db->WithTx([&](sqlite::Tx& tx) -> Status {
      for (int g = 0; g < kGames; ++g) {
        std::string n = std::to_string(g);
        std::string root = "C:\\Games\\Bench " + n;
        m.Dir(root);
        domain::Game game{.ID = "game_" + n, .Name = title(g), .Slug = "bench-" + n};
        domain::Installation inst{.ID = "inst_" + n,
                                  .GameID = game.ID,
                                  .Source = "gog",
                                  .SourceAppID = std::to_string(1'000'000 + g),
                                  .RootPath = root};
        if (Status u = tx.UpsertGame(game); !u) return u;
        if (Status u = tx.UpsertInstallation(inst); !u) return u;
      }
      domain::StoreAccount acct{.ID = stores::AccountID("gog", kUser),
                                .Store = "gog",
                                .ExternalID = kUser,
                                .DisplayName = "bench",
                                .Enabled = true};
      return tx.UpsertStoreAccount(acct);
    });
    if (!s) err = s.error().message();
    accountID = stores::AccountID("gog", kUser);

    fake.srv().Get("/account/getFilteredProducts",
                   [](const httplib::Request& req, httplib::Response& res) {
                     int page = std::stoi(req.get_param_value("page"));
                     if (page < 1 || page > kPages) page = kPages;
                     res.set_content(pages()[page - 1], "application/json");
                   });
    fake.Start();

    std::vector<std::unique_ptr<stores::Provider>> provs;
    provs.push_back(std::make_unique<stores::GogProvider>(
        *hc, stores::GogOptions{
                 .auth = fake.Base(), .embed = fake.Base(), .clientSecret = "bench-secret"}));
    svc = std::make_shared<stores::Service>(stores::Service::Deps{
        .db = db.get(), .vault = vault.get(), .client = hc, .providers = std::move(provs)});
  }
  ~Library() {
    if (svc) svc->Stop();
  }

  testing::TestMachine m;
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<secrets::Vault> vault;
  std::shared_ptr<http::Client> hc = std::make_shared<http::Client>();
  std::shared_ptr<stores::Service> svc;
  std::string accountID;
  std::string err;  // what went wrong while setting up; empty when nothing
  // Declared last: stopped first, while what its handler reads lives.
  testing::LoopbackHttp fake;
};

// One first sync of the account per iteration, each into a fresh library.
void BM_SyncAccount(benchmark::State& state) {
  (void)pages();
  double overMB = 0, cpuMS = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    if (!lib->err.empty()) return state.SkipWithError(lib->err.c_str());
    resetPeak();
    long base = statusKB("VmRSS");
    double cpuBefore = processCPUms();
    state.ResumeTiming();
    Status st = lib->svc->SyncAccount(Context::Background(), lib->accountID);
    state.PauseTiming();
    cpuMS += processCPUms() - cpuBefore;
    if (!st) return state.SkipWithError(st.error().message().c_str());
    overMB = std::max(overMB, double(statusKB("VmHWM") - base) / 1024.0);
    auto owned = lib->db->ListOwnedTitles(lib->accountID);
    if (!owned || owned->size() != size_t(kOwned)) return state.SkipWithError("titles missing");
    lib.reset();
    state.ResumeTiming();
  }
  state.counters["rss_over_base_MB"] = overMB;
  state.counters["cpu_all_threads_ms"] =
      benchmark::Counter(cpuMS, benchmark::Counter::kAvgIterations);
  state.counters["titles/s"] =
      benchmark::Counter(double(kOwned), benchmark::Counter::kIsIterationInvariantRate);
}

// The aggregated library after the sync: 1,000 installed games that claim
// 1,000 of the owned titles, and 4,000 owned titles in cards of their own.
void BM_AggregatedLibrary(benchmark::State& state) {
  Library lib;
  if (!lib.err.empty()) return state.SkipWithError(lib.err.c_str());
  if (Status st = lib.svc->SyncAccount(Context::Background(), lib.accountID); !st) {
    return state.SkipWithError(st.error().message().c_str());
  }
  size_t cards = 0;
  for (auto _ : state) {
    auto lib2 = lib.svc->GetAggregatedLibrary();
    if (!lib2) return state.SkipWithError(lib2.error().message().c_str());
    cards = lib2->size();
    benchmark::DoNotOptimize(lib2);
  }
  if (cards != size_t(kOwned)) return state.SkipWithError("unexpected card count");
  state.counters["cards"] = double(cards);
}

BENCHMARK(BM_SyncAccount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AggregatedLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

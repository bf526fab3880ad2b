// The page's game list over the page benchmark's library: 2,000 games, each
// with one installation whose folder is gone (C:\Games is missing too), 200
// with a cover. Two costs: the views alone (library::ListViews, mostly the
// presence checks of the installation folders), and the whole ListGames call
// as the page makes it: a bridge request through the loopback UI server to the
// bound operation, timed from the request to the answer's last byte.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/config/config.h"
#include "internal/library/view.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/platform/webview/server.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace {

using namespace velmorant;

constexpr int kGames = 2000;
constexpr int kWithCovers = 200;

std::string numbered(const char* format, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, i);
  return buf;
}

// The application object over a temporary machine, its library filled, its
// operations bound and served. Built once for every benchmark.
struct Library {
  static constexpr const char* kDataDir = R"(C:\data\velmorant)";

  testing::TestMachine m;
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  std::unique_ptr<app::App> app;
  webview::Bindings bindings;
  std::unique_ptr<webview::detail::Server> server;
  std::string token;
  std::string error;

  Library() {
    m.Dir(kDataDir);
    config::Config c = config::defaultConfig();
    c.UserDataDir = kDataDir;
    app::App::Options o;
    o.launcher = std::make_shared<desktop::FakeLauncher>();
    o.steamImagesHost = o.steamGridDBHost = "http://127.0.0.1:9";  // nothing is fetched
    app = std::make_unique<app::App>(std::make_shared<config::Config>(c), o);
    app->Startup(*ctx);
    app->WaitStartupTasks();
    if (!app->services()) {
      error = "no services";
      return;
    }
    Status filled = app->services()->db->WithTx([](sqlite::Tx& tx) -> Status {
      for (int i = 1; i <= kGames; ++i) {
        domain::Game g{.ID = numbered("game_%016x", i),
                       .Name = numbered("Bench Game %04d", i),
                       .Slug = numbered("bench-game-%04d", i),
                       .CoverPath = i <= kWithCovers ? numbered("cover_%04d.png", i) : "",
                       .CreatedAt = 1700000000,
                       .UpdatedAt = 1700000000,
                       .LastPlayedAt = 1700000000 + i * 60,
                       .TotalPlaySeconds = i * 37};
        if (Status s = tx.UpsertGame(g); !s) return s;
        const char* sources[] = {"steam", "gog", "standalone"};
        domain::Installation inst{.ID = numbered("inst_%016x", i),
                                  .GameID = g.ID,
                                  .Source = sources[i % 3],
                                  .RootPath = numbered(R"(C:\Games\Bench %04d)", i),
                                  .ExePath = numbered(R"(C:\Games\Bench %04d\game.exe)", i),
                                  .LastSeenAt = 1700000000};
        if (Status s = tx.UpsertInstallation(inst); !s) return s;
      }
      return Ok();
    });
    if (!filled) {
      error = filled.error().message();
      return;
    }
    app::BindAll(*app, bindings);
    auto s = webview::detail::Server::Start({.bindings = &bindings});
    if (!s) {
      error = s.error().message();
      return;
    }
    server = std::move(*s);
    const std::string a = server->Address();
    token = a.substr(a.find("#token=") + 7);
  }
  ~Library() {
    server.reset();
    app->Shutdown();
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_LibraryViews(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
    auto views = library::ListViews(*lib.app->services()->machine(), *lib.app->services()->db);
    if (!views || views->size() != size_t(kGames)) return state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(views);
  }
  state.counters["games/s"] =
      benchmark::Counter(double(kGames), benchmark::Counter::kIsIterationInvariantRate);
}

// The bound operation's answer as the server sends it, without the HTTP.
void BM_ListGamesAnswer(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  for (auto _ : state) {
    auto text = lib.bindings.CallText("ListGames", nlohmann::json::array());
    if (!text) return state.SkipWithError(text.error().message().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void BM_ListGamesCall(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) return state.SkipWithError(lib.error.c_str());
  httplib::Client cli("127.0.0.1", lib.server->port());
  cli.set_keep_alive(true);
  // As the browser does: a request in two writes would otherwise wait for
  // the server's delayed acknowledgement of the first.
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(30, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = cli.Post("/__bridge/call", {{"X-Velmorant-Token", lib.token}},
                        R"({"method":"ListGames","args":[]})", "application/json");
    if (!res || res->status != 200 || !res->body.starts_with(R"({"result":[{)"))
      return state.SkipWithError("call failed");
    bytes = res->body.size();
  }
  state.counters["answer bytes"] = double(bytes);
}

BENCHMARK(BM_LibraryViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListGamesAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListGamesCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

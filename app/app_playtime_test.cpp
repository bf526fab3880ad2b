// The play-time tracker inside the application object: a game seen running
// at start-up is adopted by the run monitor, and its session and play time
// reach the page through ListPlaySessions and the game's totals.
#include "app/app_playtime.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/bound_ops.h"
#include "app/reactions.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppPlaytimeTest : public AppFixture {
 protected:
  AppPlaytimeTest() {
    options.processes = procs;
    options.windows = std::make_shared<platform::FakeWindows>();
    Remake();
  }
  ~AppPlaytimeTest() override { app->Shutdown(); }

  // The library as an earlier run left it: one game with one installation.
  void WriteLibrary() {
    auto store = sqlite::Store::Open(m.Host(std::string(kDataDir) + R"(\velmorant.db)"));
    ASSERT_TRUE(store) << store.error().what();
    domain::Game g{.ID = "game_foo", .Name = "Foo", .Slug = "foo"};
    ASSERT_TRUE((*store)->UpsertGame(g));
    domain::Installation in;
    in.ID = "inst_foo";
    in.GameID = "game_foo";
    in.Source = "standalone";
    in.RootPath = R"(C:\Games\Foo)";
    in.ExePath = R"(C:\Games\Foo\Foo.exe)";
    ASSERT_TRUE((*store)->UpsertInstallation(in));
    ASSERT_TRUE((*store)->Close());
  }

  std::vector<webview::FakeContext::Event> EventsNamed(const std::string& name) {
    std::vector<webview::FakeContext::Event> out;
    for (auto& e : ctx->Events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
};

TEST_F(AppPlaytimeTest, GameRunningAtStartIsTrackedAndAdopted) {
  WriteLibrary();
  procs->SetProcs({{.pid = 4242, .name = "foo.exe", .path = R"(C:\Games\Foo\foo.exe)"}});
  Start();
  app->Shutdown();  // waits for the tracker's first round and the adoption

  auto changed = EventsNamed("playtime:changed");
  ASSERT_EQ(changed.size(), 1u);  // the stop emits nothing
  EXPECT_EQ(changed[0].payload["gameId"], "game_foo");
  EXPECT_TRUE(changed[0].payload.contains("startedAt"));
  gamerun::State st = app->services()->run->State();
  EXPECT_EQ(st.GameID, "game_foo");
  EXPECT_EQ(st.Method, "external");

  // The next run shows the session the stop closed and the game's total.
  auto next = std::make_unique<App>(app->facilities().cfg, options);
  webview::Bindings b;
  BindAll(*next, b);
  procs->SetProcs({});
  next->Startup(*std::make_shared<webview::FakeContext>());
  auto sessions = b.Call("ListPlaySessions", json::array({"game_foo", 0}));
  ASSERT_TRUE(sessions) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0]["source"], "auto");
  EXPECT_TRUE((*sessions)[0].contains("endedAt"));
  auto game = b.Call("GetGame", json::array({"game_foo"}));
  ASSERT_TRUE(game) << game.error().message();
  const json& g = (*game)["game"];
  EXPECT_EQ(g.value("totalPlaySeconds", int64_t{0}),
            (*sessions)[0]["durationSeconds"].get<int64_t>());
  EXPECT_EQ(g["lastPlayedAt"], (*sessions)[0]["endedAt"]);
  next->Shutdown();
}

TEST_F(AppPlaytimeTest, OnlyASessionStartWithAGameIdAdopts) {
  WriteLibrary();
  Start();
  domain::EmitFunc emit = playtimeEmit(app->face());
  emit("playtime:changed", {{"gameId", "game_foo"}, {"endedAt", 5}, {"durationSeconds", 5}});
  emit("playtime:changed", {{"gameId", "game_foo"}, {"startedAt", 5}});
  emit("playtime:other", {{"gameId", "game_foo"}, {"startedAt", 5}});
  sessionStarted([&] { return app->services(); })("");
  app->services()->tasks->Wait();
  EXPECT_EQ(app->services()->run->State().GameID, "") << "events alone adopt nothing";
  // Each is forwarded.
  EXPECT_EQ(EventsNamed("playtime:changed").size(), 2u);
  EXPECT_EQ(EventsNamed("playtime:other").size(), 1u);

  sessionStarted([&] { return app->services(); })("game_foo");
  app->services()->tasks->Wait();
  EXPECT_EQ(app->services()->run->State().GameID, "game_foo");
}

}  // namespace
}  // namespace velmorant::app

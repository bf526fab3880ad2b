// Start-up and shut-down of the application object: the watcher as the
// settings say, the start-up reconcile, the delayed size pass, the watcher
// switch with the tray's checkbox, the order of the shut-down and a shut-down
// while every service is busy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/app_fixture.h"
#include "app/app_tray.h"
#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/notify/notify.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/tray/host_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/tray/tray.h"
#include "internal/util/clock.h"
#include "internal/util/ids.h"
#include "internal/util/task_group.h"
#include "internal/watcher/watcher.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppStartupTest : public AppFixture {
 protected:
  AppStartupTest() : AppFixture([](config::Config& c) { c.BackupRoot = R"(C:\Backups)"; }) {
    options.processes = procs;
    Remake();
  }
  ~AppStartupTest() override {
    app->Shutdown();
    if (trayLoop.joinable()) trayLoop.join();
  }

  // A game with one save location holding `files` files.
  void addGame(int files = 1) {
    auto& db = *app->services()->db;
    domain::Game g{.ID = "game_Foo", .Name = "Foo", .Slug = "foo"};
    ASSERT_TRUE(db.UpsertGame(g));
    ASSERT_TRUE(db.UpsertSaveLocation(
        domain::SaveLocation{.ID = util::SaveLocationID("game_Foo", R"(C:\Saves\Foo)"),
                             .GameID = "game_Foo",
                             .Path = R"(C:\Saves\Foo)",
                             .Kind = "custom"}));
    for (int i = 0; i < files; ++i)
      m.File(std::string(R"(C:\Saves\Foo\slot)") + std::to_string(i) + ".sav", "save data");
  }
  // A fresh object whose watcher cannot start.
  void failWatcherStart() {
    options.watcherOpen = []() -> Result<std::unique_ptr<platform::notify::Handle>> {
      return Fail(Error("inotify_init1: too many open files"));
    };
    Remake();
  }
  // A tray over a scripted notification area, running as the entry runs it:
  // handed over before the start hook.
  void startTray() {
    auto h = std::make_unique<platform::tray::FakeHost>();
    host = h.get();
    app->setTray(std::make_shared<tray::Tray>(std::move(h)));
    app->face().tray()->Init("",
                             trayController(
                                 app->face(), app->facilities(), [this] { return app->services(); },
                                 [this](const std::string& op) { return CallBound(*app, op); }));
    trayLoop = std::jthread([t = app->face().tray()] { t->Run(); });
    ASSERT_TRUE(host->WaitShown());
  }
  bool savedWatcherSetting() {
    auto loaded = config::Load(*platform::Current());
    return loaded && loaded->WatcherEnabled;
  }
  size_t events(const std::string& name) const {
    size_t n = 0;
    for (const auto& e : ctx->Events()) n += e.name == name;
    return n;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  platform::tray::FakeHost* host = nullptr;
  std::jthread trayLoop;
};

TEST_F(AppStartupTest, WatcherStartsAtStartupWhenTheSettingIsOn) {
  struct Case {
    bool enabled, startFails, running;
  } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << c.startFails);
    app->facilities().cfg->Update([&](config::Config& cf) { cf.WatcherEnabled = c.enabled; });
    if (c.startFails) failWatcherStart();
    logging::Capture log;
    Start();
    EXPECT_EQ(*Call("IsWatcherEnabled"), c.running);
    EXPECT_EQ(log.Has("watcher start"), c.startFails);
    EXPECT_TRUE(log.Has("startup complete"));
    EXPECT_EQ(app->facilities().cfg->Snapshot().WatcherEnabled, c.enabled);
    auto s = app->services();
    app->Shutdown();
    EXPECT_FALSE(s->watcher->IsRunning());
    EXPECT_FALSE(s->db->ListGames().has_value());
    // A fresh object for the next case, over the same machine.
    Remake(std::make_shared<config::Config>(app->facilities().cfg->Snapshot()));
    ctx = std::make_shared<webview::FakeContext>();
  }
}

TEST_F(AppStartupTest, WatcherToggleSavesFirstAndMovesTheTrayBoxOnlyOnSuccess) {
  startTray();
  Start();
  EXPECT_EQ(host->Checked("watcher"), false);

  auto s = app->services();
  ASSERT_TRUE(Call("WatcherToggle", {true}));
  EXPECT_EQ(*Call("IsWatcherEnabled"), true);
  EXPECT_TRUE(savedWatcherSetting());
  EXPECT_EQ(host->Checked("watcher"), true);

  ASSERT_TRUE(Call("WatcherToggle", {false}));
  EXPECT_EQ(*Call("IsWatcherEnabled"), false);
  EXPECT_FALSE(savedWatcherSetting());
  EXPECT_EQ(host->Checked("watcher"), false);
  EXPECT_FALSE(s->watcher->IsRunning());
}

TEST_F(AppStartupTest, FailedWatcherStartIsReturnedAndTheSettingStaysOn) {
  failWatcherStart();
  startTray();
  Start();
  EXPECT_EQ(ErrOf("WatcherToggle", {true}), "inotify_init1: too many open files");
  EXPECT_EQ(*Call("IsWatcherEnabled"), false);
  EXPECT_TRUE(app->facilities().cfg->Snapshot().WatcherEnabled);
  EXPECT_TRUE(savedWatcherSetting());
  EXPECT_EQ(host->Checked("watcher"), false);  // the box is left alone
}

TEST_F(AppStartupTest, StartupReconcileEmitsOnlyWhenItChangedSomething) {
  // Nothing in the backup root: logged, no event.
  logging::Capture log;
  Start();
  EXPECT_TRUE(log.Has("startup reconcile done"));
  EXPECT_EQ(events("reconcile:done"), 0u);
  addGame();
  ASSERT_TRUE(Call("BackupGame", {"game_Foo"}));
  app->Shutdown();

  // The same backups over a new database: the start-up reconcile imports them.
  ASSERT_TRUE(fs::Remove(std::string(kDataDir) + R"(\velmorant.db)"));
  Remake(std::make_shared<config::Config>(app->facilities().cfg->Snapshot()));
  ctx = std::make_shared<webview::FakeContext>();
  Start();
  ASSERT_EQ(events("reconcile:done"), 1u);
  EXPECT_EQ(ctx->Events()[0].payload["importedSnapshots"], 1);
  EXPECT_EQ(app->services()->db->ListSnapshots("game_Foo")->size(), 1u);
}

// A backup root that is not there at start-up (its disk not mounted) keeps
// its rows and is named to the page; the next backup fails with that text.
TEST_F(AppStartupTest, AnUnreachableRootIsSaidAtStartupAndKeepsItsRows) {
  Start();
  addGame();
  ASSERT_TRUE(Call("BackupGame", {"game_Foo"}));
  app->Shutdown();
  ASSERT_TRUE(fs::Rename(R"(C:\Backups)", R"(C:\Backups.away)"));

  Remake(std::make_shared<config::Config>(app->facilities().cfg->Snapshot()));
  ctx = std::make_shared<webview::FakeContext>();
  Start();
  ASSERT_EQ(events("backup:root-unreachable"), 1u);
  EXPECT_EQ(ctx->Events()[0].payload["error"], R"(папка бэкапов недоступна: C:\Backups)");
  EXPECT_EQ(app->services()->db->ListSnapshots("game_Foo")->size(), 1u);
  m.File(R"(C:\Saves\Foo\slot0.sav)", "played on");
  auto r = Call("BackupGame", {"game_Foo"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["snapshots"], json::array());
  EXPECT_EQ((*r)["failures"][0]["error"],
            R"(не удалось сохранить C:\Saves\Foo: папка бэкапов недоступна: C:\Backups)");
  EXPECT_FALSE(fs::Exists(R"(C:\Backups)"));
}

TEST_F(AppStartupTest, InstallSizesAreMeasuredFifteenSecondsAfterStartup) {
  FakeClock clock;
  options.taskClock = &clock;
  Remake();
  Start();
  auto& db = *app->services()->db;
  domain::Game g{.ID = "game_Foo", .Name = "Foo", .Slug = "foo"};
  ASSERT_TRUE(db.UpsertGame(g));
  for (const char* name : {"New", "Fresh"}) {
    domain::Installation in{.ID = std::string("inst_") + name,
                            .GameID = "game_Foo",
                            .Source = "standalone",
                            .RootPath = std::string(R"(C:\Games\)") + name};
    ASSERT_TRUE(db.UpsertInstallation(in));
  }
  m.File(R"(C:\Games\New\game.exe)", "12345");
  m.File(R"(C:\Games\New\data\level.pak)", "1234567");
  m.File(R"(C:\Games\Fresh\game.exe)", "123");
  // Measured within the last day: an unforced pass leaves it alone.
  ASSERT_TRUE(db.UpdateInstallDirSize("inst_Fresh", 99));

  clock.WaitForSleepers(1);
  clock.Advance(std::chrono::seconds(14));
  clock.WaitForSleepers(1);  // still waiting
  EXPECT_EQ(events("inst:size"), 0u);

  clock.Advance(std::chrono::seconds(1));
  app->services()->deferred->Wait();
  std::vector<json> sizes;
  for (const auto& e : ctx->Events())
    if (e.name == "inst:size") sizes.push_back(e.payload);
  EXPECT_EQ(sizes, (std::vector<json>{{{"id", "inst_New"}, {"gameId", "game_Foo"}, {"size", 12}}}));
  EXPECT_EQ(db.GetInstallation("inst_New")->InstallDirSizeBytes, 12);
  EXPECT_EQ(db.GetInstallation("inst_Fresh")->InstallDirSizeBytes, 99);
}

TEST_F(AppStartupTest, ShutdownStopsTheTrackerBeforeTheWatcher) {
  app->facilities().cfg->Update([](config::Config& c) { c.WatcherEnabled = true; });
  Start();
  logging::Capture log;
  app->Shutdown();
  std::vector<std::string> order;
  for (const std::string& line : log.Lines()) {
    for (const char* msg : {"playtime tracker stopped", "watcher stopped"})
      if (line.find(std::string("\"msg\":\"") + msg + "\"") != std::string::npos)
        order.push_back(msg);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"playtime tracker stopped", "watcher stopped"}));
}

TEST_F(AppStartupTest, ShutdownWhileEveryServiceIsBusyEndsCleanly) {
  app->facilities().cfg->Update([](config::Config& c) { c.WatcherEnabled = true; });
  startTray();
  Start();
  addGame(200);
  ASSERT_TRUE(Call("BackupGame", {"game_Foo"}));
  auto s = app->services();
  ASSERT_TRUE(s->watcher->IsRunning());

  // A move, a scan, a backup from the tray and a change for the watcher, all
  // at once, then the shut-down hook.
  std::jthread move([&] { (void)Call("MoveBackupRoot", {R"(C:\Moved)", true}); });
  std::jthread scan([&] { (void)Call("ScanLibrary"); });
  host->Click("backupAll");
  m.File(R"(C:\Saves\Foo\slot0.sav)", "changed");
  app->Shutdown();
  move.join();
  scan.join();
  trayLoop.join();
  EXPECT_FALSE(s->watcher->IsRunning());
  EXPECT_FALSE(s->db->ListGames().has_value());
  // Once more: nothing happens.
  app->Shutdown();
  // The move either finished or left the old root whole.
  const std::string root = app->facilities().cfg->Snapshot().BackupRoot;
  EXPECT_TRUE(fs::Exists(root)) << root;
}

// Shut-down walks the service list backwards: the database, built first,
// closes last, and every group that runs threads refuses new work after it.
TEST_F(AppStartupTest, ShutdownStopsEveryServiceOfTheList) {
  const std::vector<std::string_view> order = ServiceOrder();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "database");
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "hotkey");
  EXPECT_EQ(order.back(), "display watch");
  EXPECT_EQ(std::set<std::string_view>(order.begin(), order.end()).size(), order.size());

  app->facilities().cfg->Update([](config::Config& c) { c.WatcherEnabled = true; });
  startTray();
  Start();
  auto s = app->services();
  ASSERT_TRUE(s->watcher->IsRunning());
  app->Shutdown();
  trayLoop.join();  // the tray quit with the services
  EXPECT_FALSE(s->watcher->IsRunning());
  EXPECT_FALSE(s->tasks->Start([](const Context&) {}));
  EXPECT_FALSE(s->consoleWatch->Start([](const Context&) {}));
  EXPECT_FALSE(s->padLoop->Start([](const Context&) {}));
  EXPECT_FALSE(s->displayWatch->Start([](const Context&) {}));
  EXPECT_FALSE(s->db->ListGames().has_value());
}

}  // namespace
}  // namespace velmorant::app

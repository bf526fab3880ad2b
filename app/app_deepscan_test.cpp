// The deep scan bound for the page: refused without a database, null for a
// name without words, the store's error for an unknown game, else the list.
#include <gtest/gtest.h>

#include "app/app.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppDeepScanTest : public ::testing::Test {
 protected:
  AppDeepScanTest() {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    config::Config c = config::defaultConfig();
    c.UserDataDir = R"(C:\data\velmorant)";
    c.BackupRoot = R"(C:\Backups)";
    m.Dir(R"(C:\data\velmorant)");
    m.File(R"(C:\users\tester\AppData\Roaming\Amber Isle\slot1.sav)", "one");
    m.ModTime(R"(C:\users\tester\AppData\Roaming\Amber Isle\slot1.sav)", 1700000000);
    app = NewApp(std::make_shared<config::Config>(c));
    app->launcher = launcher;
    BindAll(*app, b);
  }
  ~AppDeepScanTest() override {
    app->Shutdown();
    app.reset();
  }

  void start() {
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_NE(app->services(), nullptr);
    auto& db = *app->services()->db;
    for (const auto& [id, name] : {std::pair{"game_amber", "Amber Isle"}, {"game_marks", "???"}}) {
      domain::Game g{.ID = id, .Name = name, .Slug = id};
      ASSERT_TRUE(db.UpsertGame(g));
    }
  }

  testing::TestMachine m;
  std::shared_ptr<desktop::FakeLauncher> launcher = std::make_shared<desktop::FakeLauncher>();
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  std::unique_ptr<App> app;
  webview::Bindings b;
};

TEST_F(AppDeepScanTest, ListsCandidatesNullForNoWordsAndFailsForUnknownGame) {
  start();
  auto r = b.Call("DeepScanGame", {"game_amber"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, json::parse(R"([{"path":"C:\\users\\tester\\AppData\\Roaming\\Amber Isle",
      "fileCount":1,"sizeBytes":3,"mtime":1700000000,"score":105,"reason":"shared amber, isle"}])"));

  auto none = b.Call("DeepScanGame", {"game_marks"});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->is_null());

  auto missing = b.Call("DeepScanGame", {"game_missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found");
}

}  // namespace
}  // namespace velmorant::app

// Fixing a game's match through the page's operations: refused without a
// database, the search as JSON, pinning and clearing a title, and manual save
// locations added and removed.
#include <gtest/gtest.h>

#include "app/app.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppManifestTest : public ::testing::Test {
 protected:
  AppManifestTest() {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    config::Config c = config::defaultConfig();
    c.UserDataDir = R"(C:\data\velmorant)";
    c.BackupRoot = R"(C:\Backups)";
    m.Dir(R"(C:\data\velmorant)");
    m.File(R"(C:\Saves\Amber\slot1.sav)", "one").ModTime(R"(C:\Saves\Amber\slot1.sav)", 1700000000);
    app = NewApp(std::make_shared<config::Config>(c));
    // No picture is ever fetched from the internet: nothing listens there.
    app->steamImagesHost = app->steamGridDBHost = "http://127.0.0.1:9";
    app->launcher = launcher;
    BindAll(*app, b);
  }
  ~AppManifestTest() override {
    app->Shutdown();
    app.reset();
  }

  void start() {
    app->Startup(*ctx);
    ASSERT_NE(app->services(), nullptr);
    domain::Game g{
        .ID = "game_amber", .Name = "Amber Isle Qx", .Slug = "amber-isle-qx", .SteamAppID = 77};
    ASSERT_TRUE(db().UpsertGame(g));
    ASSERT_TRUE(db().UpsertSaveLocation(domain::SaveLocation{.ID = "sav_auto",
                                                             .GameID = "game_amber",
                                                             .Path = R"(C:\Auto\Amber)",
                                                             .Kind = "custom",
                                                             .SourceHint = "ludusavi"}));
  }
  sqlite::Store& db() { return *app->services()->db; }

  testing::TestMachine m;
  std::shared_ptr<desktop::FakeLauncher> launcher = std::make_shared<desktop::FakeLauncher>();
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  std::unique_ptr<App> app;
  webview::Bindings b;
};

TEST_F(AppManifestTest, SearchGivesHitsAsJsonWithinTheLimit) {
  start();
  auto few = b.Call("SearchManifest", {"", 3});
  ASSERT_TRUE(few);
  ASSERT_TRUE(few->is_array());
  ASSERT_FALSE(few->empty());  // the linked manifest has titles
  EXPECT_LE(few->size(), 3u);
  for (const json& h : *few) {
    EXPECT_EQ(h["key"], h["name"]);
    EXPECT_TRUE(h["fileCount"].is_number_integer());
    if (h.contains("steamAppId")) {
      EXPECT_GT(h["steamAppId"].get<int64_t>(), 0);
    }
  }
  for (json limit : {json(0), json(-1), json(301), json(int64_t{1} << 40)}) {
    auto r = b.Call("SearchManifest", {"", limit});
    ASSERT_TRUE(r);
    EXPECT_LE(r->size(), 30u) << limit;
  }
  auto none = b.Call("SearchManifest", {"zzqqxxyy no such title zzqq", 40});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, json::array());
}

TEST_F(AppManifestTest, RematchPinsAndClearRemovesThePin) {
  start();
  auto r = b.Call("RematchGame", {"game_amber", "Amber Isle Qx Deluxe"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(*db().GetManifestOverride("game_amber"), "Amber Isle Qx Deluxe");
  auto g = db().GetGame("game_amber");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Name, "Amber Isle Qx Deluxe");
  EXPECT_EQ(g->SteamAppID, 77);                    // the title is not in the manifest: the id stays
  EXPECT_FALSE(db().GetSaveLocation("sav_auto"));  // rebuilt by the rematch

  auto cleared = b.Call("ClearManifestOverride", {"game_amber"});
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*db().GetManifestOverride("game_amber"), "");

  for (const char* op : {"RematchGame", "ClearManifestOverride"}) {
    auto bad = b.Call(op, {"game_missing", "Whatever"});
    ASSERT_FALSE(bad) << op;
    EXPECT_EQ(bad.error().message(), "not found") << op;
  }
}

TEST_F(AppManifestTest, ManualLocationAddedAndRemoved) {
  start();
  auto r = b.Call("AddManualSaveLocation", {"game_amber", R"(C:\Saves\Amber)"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["gameId"], "game_amber");
  EXPECT_EQ((*r)["path"], R"(C:\Saves\Amber)");
  EXPECT_EQ((*r)["sourceHint"], "manual");
  EXPECT_EQ((*r)["fileCount"], 1);
  EXPECT_EQ((*r)["sizeBytes"], 3);
  EXPECT_EQ((*r)["mtime"], 1700000000);
  EXPECT_EQ((*r)["watchEnabled"], true);
  const std::string id = (*r)["id"];

  // Manual locations survive a rematch.
  ASSERT_TRUE(b.Call("ClearManifestOverride", {"game_amber"}));
  ASSERT_TRUE(db().GetSaveLocation(id));

  auto missing = b.Call("AddManualSaveLocation", {"game_amber", R"(C:\Saves\Nowhere)"});
  ASSERT_FALSE(missing);
  auto unknown = b.Call("AddManualSaveLocation", {"game_missing", R"(C:\Saves\Amber)"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "not found");

  auto removed = b.Call("RemoveSaveLocation", {id});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, json(nullptr));
  EXPECT_FALSE(db().GetSaveLocation(id));
  EXPECT_TRUE(fs::IsDirectory(R"(C:\Saves\Amber)"));
  EXPECT_TRUE(b.Call("RemoveSaveLocation", {"sav_unknown"}));
}

}  // namespace
}  // namespace velmorant::app

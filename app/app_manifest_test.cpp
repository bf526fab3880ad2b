// Fixing a game's match through the page's operations: refused without a
// database, the search as JSON, pinning and clearing a title, and manual save
// locations added and removed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Runs the page's manifest operations against a fake machine with one save folder and a store
// holding one game. Each test calls start() first, which starts the application and then adds the
// rows, because the store exists only in the published services. The tests then change the match
// or the locations through Call and check the result in the store through db().
class AppManifestTest : public AppFixture {
 protected:
  AppManifestTest() : AppFixture([](config::Config& c) { c.BackupRoot = R"(C:\Backups)"; }) {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    // One file of three bytes with a fixed time: the manual location added later must report
    // fileCount 1, sizeBytes 3 and mtime 1700000000.
    m.File(R"(C:\Saves\Amber\slot1.sav)", "one").ModTime(R"(C:\Saves\Amber\slot1.sav)", 1700000000);
  }

  void start() {
    Start();
    domain::Game g{
        .ID = "game_amber", .Name = "Amber Isle Qx", .Slug = "amber-isle-qx", .SteamAppID = 77};
    ASSERT_TRUE(db().UpsertGame(g));
    // A location that was not added by hand, as its source hint shows. A rematch is expected to
    // drop it, while one with the hint "manual" stays.
    ASSERT_TRUE(db().UpsertSaveLocation(domain::SaveLocation{.ID = "sav_auto",
                                                             .GameID = "game_amber",
                                                             .Path = R"(C:\Auto\Amber)",
                                                             .Kind = "custom",
                                                             .SourceHint = "ludusavi"}));
  }
  sqlite::Store& db() { return *app->services()->db; }
};

TEST_F(AppManifestTest, SearchGivesHitsAsJsonWithinTheLimit) {
  start();
  auto few = Call("SearchManifest", {"", 3});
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
  // Each of these limits is outside the accepted range and turns into 0, which asks for the
  // default. The last one, 2^40, does not fit a 32-bit int, so the range is checked on the 64-bit
  // value before it is narrowed.
  for (json limit : {json(0), json(-1), json(301), json(int64_t{1} << 40)}) {
    auto r = Call("SearchManifest", {"", limit});
    ASSERT_TRUE(r);
    EXPECT_LE(r->size(), 30u) << limit;
  }
  // No match gives an empty array and not null, so the page can iterate over the answer.
  auto none = Call("SearchManifest", {"zzqqxxyy no such title zzqq", 40});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, json::array());
}

TEST_F(AppManifestTest, RematchPinsAndClearRemovesThePin) {
  start();
  auto r = Call("RematchGame", {"game_amber", "Amber Isle Qx Deluxe"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(*db().GetManifestOverride("game_amber"), "Amber Isle Qx Deluxe");
  auto g = db().GetGame("game_amber");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Name, "Amber Isle Qx Deluxe");
  EXPECT_EQ(g->SteamAppID, 77);                    // the title is not in the manifest: the id stays
  EXPECT_FALSE(db().GetSaveLocation("sav_auto"));  // rebuilt by the rematch

  auto cleared = Call("ClearManifestOverride", {"game_amber"});
  ASSERT_TRUE(cleared) << cleared.error().message();
  // With the pin gone the override reads as an empty string, not as an error.
  EXPECT_EQ(*db().GetManifestOverride("game_amber"), "");

  for (const char* op : {"RematchGame", "ClearManifestOverride"}) {
    // ClearManifestOverride reads one argument and gets two here; the expected message is still
    // about the game, so the extra argument must not be refused.
    auto bad = Call(op, {"game_missing", "Whatever"});
    ASSERT_FALSE(bad) << op;
    EXPECT_EQ(bad.error().message(), "not found") << op;
  }
}

TEST_F(AppManifestTest, ManualLocationAddedAndRemoved) {
  start();
  auto r = Call("AddManualSaveLocation", {"game_amber", R"(C:\Saves\Amber)"});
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
  ASSERT_TRUE(Call("ClearManifestOverride", {"game_amber"}));
  ASSERT_TRUE(db().GetSaveLocation(id));

  auto missing = Call("AddManualSaveLocation", {"game_amber", R"(C:\Saves\Nowhere)"});
  ASSERT_FALSE(missing);
  // The folder exists this time, so the failure can only come from the unknown game.
  auto unknown = Call("AddManualSaveLocation", {"game_missing", R"(C:\Saves\Amber)"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "not found");

  auto removed = Call("RemoveSaveLocation", {id});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, json(nullptr));
  EXPECT_FALSE(db().GetSaveLocation(id));
  // Removing a location deletes its row and leaves the player's files on disk.
  EXPECT_TRUE(fs::IsDirectory(R"(C:\Saves\Amber)"));
  // Removing an unknown id counts as success, so repeating a removal does no harm.
  EXPECT_TRUE(Call("RemoveSaveLocation", {"sav_unknown"}));
}

}  // namespace
}  // namespace velmorant::app

// The deep scan bound for the page: refused without a database, null for a
// name without words, the store's error for an unknown game, else the list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Sets up a user profile with one save folder named like a game. The environment variables are set
// before the app starts and point the scan at that folder.
class AppDeepScanTest : public AppFixture {
 protected:
  AppDeepScanTest() : AppFixture([](config::Config& c) { c.BackupRoot = R"(C:\Backups)"; }) {
    m.Env("USERPROFILE", R"(C:\users\tester)")
        .Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
        .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)");
    // The content is 3 bytes and the time is fixed, because the test compares sizeBytes and mtime
    // exactly.
    m.File(R"(C:\users\tester\AppData\Roaming\Amber Isle\slot1.sav)", "one");
    m.ModTime(R"(C:\users\tester\AppData\Roaming\Amber Isle\slot1.sav)", 1700000000);
  }

  void start() {
    Start();
    auto& db = *app->services()->db;
    // The second name has no letters or digits, so it yields no words to search for.
    for (const auto& [id, name] : {std::pair{"game_amber", "Amber Isle"}, {"game_marks", "???"}}) {
      domain::Game g{.ID = id, .Name = name, .Slug = id};
      ASSERT_TRUE(db.UpsertGame(g));
    }
  }
};

TEST_F(AppDeepScanTest, ListsCandidatesNullForNoWordsAndFailsForUnknownGame) {
  start();
  auto r = Call("DeepScanGame", {"game_amber"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, json::parse(R"([{"path":"C:\\users\\tester\\AppData\\Roaming\\Amber Isle",
      "fileCount":1,"sizeBytes":3,"mtime":1700000000,"score":105,"reason":"shared amber, isle"}])"));

  // Null is a successful answer, distinct from an empty list and from the error that an unknown id
  // gets below.
  auto none = Call("DeepScanGame", {"game_marks"});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->is_null());

  auto missing = Call("DeepScanGame", {"game_missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found");
}

}  // namespace
}  // namespace velmorant::app

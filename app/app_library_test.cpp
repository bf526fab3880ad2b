// The game list as the page gets it: the text the list operation writes,
// through the real loopback UI server, must read as the views' JSON records.
#include "app/app_library.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/app_scan.h"
#include "app/bound_ops.h"
#include "internal/domain/domain.h"
#include "internal/platform/webview/server.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Fills the application's store with four games and reads the list back in several ways: straight
// from ListGames, over HTTP from the UI server, and through the two in-process callers. The views
// from ListGames are turned into one expected array, and the other answers are compared with it.
// Start() has to come first, because the store is reached through the published services.
class ListGamesTest : public AppFixture {
 protected:
  // A reference to the application's own store, so rows written through it are the ones the list
  // operation reads.
  sqlite::Store& db() { return *app->services()->db; }
};

TEST_F(ListGamesTest, TheServedListReadsAsTheViewRecords) {
  Start();
  // Names and paths with characters the writer escapes, a game with every
  // field set, games with empty lists, one on disk and one whose folder and
  // drive folder are gone.
  const std::string odd = "\"Ёлка\" \\ <&> \t\n\x01 \xe2\x80\xa8 \xf0\x9f\x8e\xae";
  // The numeric fields all have different values, so one written under another's key breaks the
  // comparison. Hidden is set as well, and the game is still expected in the list: the flag does
  // not filter it out.
  domain::Game full{.ID = "g_full",
                    .Name = "Full " + odd,
                    .Slug = "full",
                    .IGDBID = 7,
                    .SteamAppID = 42,
                    .CoverPath = "c.png",
                    .HeroPath = "h.png",
                    .IconPath = "i.png",
                    .VideoPath = "v.webm",
                    .Genres = "rpg",
                    .ReleaseYear = 1999,
                    .Hidden = true,
                    .CreatedAt = 10,
                    .UpdatedAt = 20,
                    .LastPlayedAt = 30,
                    .TotalPlaySeconds = 40};
  // Bare gets only an installation whose folder is never created. It must stay in the list all the
  // same, with "installed" false.
  domain::Game bare{.ID = "g_bare", .Name = "Bare", .Slug = "bare"};
  domain::Game snapOnly{.ID = "g_snap", .Name = "Снимок", .Slug = "snap"};
  // No installation, save location or snapshot refers to this game, which is why four stored games
  // give three views.
  domain::Game nothing{.ID = "g_none", .Name = "Nothing", .Slug = "none"};
  for (domain::Game* g : {&full, &bare, &snapOnly, &nothing}) ASSERT_TRUE(db().UpsertGame(*g));
  const std::string root = "C:\\Игры\\" + odd;
  // Creating the executable is what makes the first installation's root exist on the fake machine;
  // the second one's root gets no file.
  m.File(root + "\\full.exe", "x");
  domain::Installation onDisk{.ID = "inst_full",
                              .GameID = "g_full",
                              .Source = "standalone",
                              .SourceAppID = "42",
                              .RootPath = root,
                              .ExePath = root + "\\full.exe",
                              .SizeBytes = 100,
                              .InstallDirSizeBytes = 200,
                              .InstallDirSizeAt = 300,
                              .LastSeenAt = 400,
                              .LaunchURI = "steam://rungameid/42"};
  domain::Installation gone{.ID = "inst_gone",
                            .GameID = "g_bare",
                            .Source = "gog",
                            .RootPath = R"(C:\Games\Bench 0001)",
                            .ExePath = R"(C:\Games\Bench 0001\game.exe)"};
  ASSERT_TRUE(db().UpsertInstallation(onDisk));
  ASSERT_TRUE(db().UpsertInstallation(gone));
  domain::SaveLocation save{.ID = "sav_full",
                            .GameID = "g_full",
                            .Path = "C:\\users\\tester\\Saved Games\\" + odd,
                            .Kind = "savedGames",
                            .SourceHint = "manual",
                            .SizeBytes = 4096,
                            .FileCount = 3,
                            .Mtime = 5,
                            .WatchEnabled = true};
  ASSERT_TRUE(db().UpsertSaveLocation(save));
  // The snapshots name g_snap as their game but a location that belongs to g_full. They have to be
  // listed by game id, so both appear under "Снимок" and its installations stay an empty array.
  for (const char* id : {"snap_1", "snap_2"})
    ASSERT_TRUE(db().InsertSnapshot({.ID = id,
                                     .GameID = "g_snap",
                                     .LocationID = "sav_full",
                                     .ArchivePath = "C:\\b\\" + odd + ".zip",
                                     .CreatedAt = 1,
                                     .Trigger = "manual",
                                     .TotalBytes = 10,
                                     .CompressedBytes = 5,
                                     .FileCount = 1,
                                     .Encrypted = true,
                                     .ContentHash = "abc",
                                     .Note = odd}));

  auto views = ListGames(*app->services());
  ASSERT_TRUE(views) << views.error().what();
  json want = json::array();
  // The view is written with ordered keys, then converted to plain json, which sorts them.
  // Comparisons with a parsed body therefore depend on the values and not on key order.
  for (const domain::GameView& v : *views) want.push_back(json(nlohmann::ordered_json(v)));
  // Stops the test on a wrong count, since the checks below index up to 2. The expected order is
  // Bare, Full, Снимок.
  ASSERT_EQ(want.size(), 3u);  // the game with nothing is left out
  ASSERT_EQ(want[0]["game"]["name"], "Bare");
  EXPECT_EQ(want[0]["installed"], false);
  EXPECT_EQ(want[1]["installed"], true);
  EXPECT_EQ(want[2]["snapshots"].size(), 2u);
  EXPECT_EQ(want[2]["installations"], json::array());

  // The server works on the fixture's own bindings, so the request below reaches the same
  // operations as Call.
  auto server = webview::detail::Server::Start({.bindings = &bindings});
  ASSERT_TRUE(server) << server.error().what();
  const std::string address = (*server)->Address();
  httplib::Client cli("127.0.0.1", (*server)->port());
  // The call needs the token the server puts in its address. The marker "#token=" is seven
  // characters long, so adding 7 to its position gives the start of the token.
  auto res = cli.Post("/__bridge/call",
                      {{"X-Velmorant-Token", address.substr(address.find("#token=") + 7)}},
                      R"({"method":"ListGames","args":[]})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const json got = json::parse(res->body);
  // Parsing undoes the escapes, so a wrongly escaped quote, control character or emoji in the
  // names, paths or notes shows up here as a parse error or a different value.
  EXPECT_EQ(got, json({{"result", want}}));
  // The records keep their own key order on the wire.
  EXPECT_TRUE(res->body.starts_with(R"({"result":[{"game":{"id":"g_bare","name":"Bare",)"))
      << res->body.substr(0, 80);

  // Callers in the process read the same list.
  auto inProcess = Call("ListGames");
  ASSERT_TRUE(inProcess) << inProcess.error().what();
  EXPECT_EQ(*inProcess, want);
  // The operation writes text, yet callers in the process must get a JSON array equal to the
  // expected one and not a string holding it.
  auto bound = CallBound(*app, "ListGames");
  ASSERT_TRUE(bound) << bound.error().what();
  EXPECT_EQ(*bound, want);
}

}  // namespace
}  // namespace velmorant::app

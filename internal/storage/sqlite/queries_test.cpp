/*
 * Checks the store's queries through its public calls: the order of lists, lookups of single rows,
 * updates of games and the life of play sessions. Each test fills its tables through the fixture,
 * reads them back and compares ids or whole records. Rows are inserted in an order that mostly
 * differs from the expected one, so a missing or changed ORDER BY shows up. Where two lists must
 * agree, one is computed from the other and literal lists are checked beside them. A few tests
 * also run SQL on the database at the fixture's path, to see stored values or provoke an engine
 * error.
 */
#include <map>

#include "internal/storage/sqlite/store_test_util.h"

namespace velmorant::sqlite {
namespace {

// The starting time of GameDecorations, which moves its clock on from here.
constexpr int64_t kNow = 1'700'000'000;

// Keeps the order of the list, so comparing the result checks both which rows came and their
// sequence. Works for any record with an ID.
template <class T>
std::vector<std::string> ids(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.ID);
  return out;
}

TEST_F(StoreTest, ListOrders) {
  // An empty table gives an empty list, not ErrNotFound; value() relies on that.
  EXPECT_TRUE(st->ListGames().value().empty());
  EXPECT_TRUE(st->ListAllInstallations().value().empty());
  EXPECT_TRUE(st->ListAllOwnedTitles().value().empty());

  // The first bytes are 0x42 for B, 0x5A for Z and 0x61 for a, so a comparison that ignores case
  // would put apple first and fail.
  AddGame("game_a", "apple");
  AddGame("game_z", "Zebra");
  AddGame("game_b", "Banana");
  EXPECT_EQ(ids(st->ListGames().value()), (std::vector<std::string>{"game_b", "game_z", "game_a"}))
      << "byte order: capitals first";

  for (auto [id, source, root] : {std::tuple{"inst_1", "steam", "C:\\B"},
                                  {"inst_2", "gog", "D:\\Z"},
                                  {"inst_3", "steam", "C:\\A"}}) {
    // A named variable is needed, as the upsert takes a reference it can write LastSeenAt to.
    domain::Installation i{.ID = id, .GameID = "game_a", .Source = source, .RootPath = root};
    ASSERT_OK(st->UpsertInstallation(i));
  }
  // gog sorts before steam, then C:\A before C:\B. The same rows in table order follow, which
  // shows that the two lists sort differently.
  EXPECT_EQ(ids(st->ListInstallations("game_a").value()),
            (std::vector<std::string>{"inst_2", "inst_3", "inst_1"}));
  EXPECT_EQ(ids(st->ListAllInstallations().value()),
            (std::vector<std::string>{"inst_1", "inst_2", "inst_3"}));
  EXPECT_TRUE(st->ListInstallations("game_z").value().empty());

  // Paths sort by bytes too: C (0x43) comes before c (0x63), and then S before t. Without regard
  // to case, sav_1 and sav_3 would tie ahead of sav_2.
  AddSave("sav_1", "game_a", "c:\\s");
  AddSave("sav_2", "game_a", "C:\\t");
  AddSave("sav_3", "game_a", "C:\\S");
  EXPECT_EQ(ids(st->ListSaveLocations("game_a").value()),
            (std::vector<std::string>{"sav_3", "sav_2", "sav_1"}));

  // Ordered by store, then display name: acct_2 leads as gog although its name is z, then a and b
  // of steam.
  for (auto [id, store, name] :
       {std::tuple{"acct_1", "steam", "b"}, {"acct_2", "gog", "z"}, {"acct_3", "steam", "a"}}) {
    domain::StoreAccount a{.ID = id, .Store = store, .ExternalID = id, .DisplayName = name};
    ASSERT_OK(st->UpsertStoreAccount(a));
  }
  EXPECT_EQ(ids(st->ListStoreAccounts().value()),
            (std::vector<std::string>{"acct_2", "acct_3", "acct_1"}));

  // Owned titles come in table order (insertion), whatever their ids.
  for (auto [id, acct, app] :
       {std::tuple{"own_z", "acct_1", "9"}, {"own_a", "acct_2", "1"}, {"own_m", "acct_1", "5"}}) {
    // The ids z, a, m and the app ids 9, 1, 5 are both out of order, so sorting by either would
    // break the expected lists.
    domain::OwnedTitle t{.ID = id,
                         .AccountID = acct,
                         .Store = "steam",
                         .StoreAppID = app,
                         .Title = "T",
                         .GameID = "game_a"};
    ASSERT_OK(st->UpsertOwnedTitle(t));
  }
  EXPECT_EQ(ids(st->ListAllOwnedTitles().value()),
            (std::vector<std::string>{"own_z", "own_a", "own_m"}));
  EXPECT_EQ(ids(st->ListOwnedTitles("acct_1").value()),
            (std::vector<std::string>{"own_z", "own_m"}));
  EXPECT_EQ(ids(st->ListOwnedTitlesForGame("game_a").value()),
            (std::vector<std::string>{"own_z", "own_a", "own_m"}));
}

// The all-games lists hold every row once, grouped by game id, each game's
// rows in the order of that game's own list.
TEST_F(StoreTest, GamesSharingSteamAppIDInListOrder) {
  EXPECT_TRUE(st->ListGamesSharingSteamAppID().value().empty());
  // Id 10 is held by b, A and y, and id 30 by a and z. In byte order of the names that gives A, a,
  // b, y, z, so the two groups interleave; a result grouped by id would fail.
  for (auto [id, name, appid] : {std::tuple{"game_1", "b", 10},
                                 {"game_2", "A", 10},
                                 {"game_3", "c", 20},
                                 {"game_4", "d", 0},
                                 {"game_5", "e", 0},
                                 {"game_6", "a", 30},
                                 {"game_7", "z", 30},
                                 {"game_8", "y", 10}}) {
    // The id serves as the slug to keep the slugs distinct.
    domain::Game g{.ID = id, .Name = name, .Slug = id, .SteamAppID = appid};
    ASSERT_OK(st->UpsertGame(g));
  }
  // 20 is held once and 0 is no id: neither is shared.
  EXPECT_EQ(ids(st->ListGamesSharingSteamAppID().value()),
            (std::vector<std::string>{"game_2", "game_6", "game_1", "game_8", "game_7"}));
  // The light list: every game's id and Steam id, in the order of ListGames.
  const std::vector<domain::Game> games = st->ListGames().value();
  // Built from ListGames rather than written out, so the test fails if the order of either list
  // changes alone.
  std::vector<GameSteamID> want;
  for (const domain::Game& g : games) want.push_back({g.ID, g.SteamAppID});
  EXPECT_EQ(st->ListGameSteamIDs().value(), want);
  // Keeps the comparison above from passing on two empty lists.
  EXPECT_EQ(want.size(), 8u);
}

TEST_F(StoreTest, AllGamesListsFollowEachGamesOrder) {
  EXPECT_TRUE(st->ListAllSaveLocations().value().empty());
  EXPECT_TRUE(st->ListAllSnapshots().value().empty());
  EXPECT_TRUE(st->ListInstallationsByGame().value().empty());
  AddGame("game_b", "B");
  AddGame("game_a", "A");
  AddSave("sav_1", "game_b", "c:\\s");
  AddSave("sav_2", "game_a", "C:\\t");
  AddSave("sav_3", "game_b", "C:\\S");
  AddSave("sav_4", "game_a", "C:\\a");
  // The rows of game_b and game_a are mixed on purpose, so neither table order nor id order yields
  // the grouping.
  AddSnap("s_1", "game_b", "sav_1", 20);
  AddSnap("s_2", "game_a", "sav_2", 10);
  AddSnap("s_3", "game_b", "sav_3", 20);  // same time: the later insert first
  AddSnap("s_4", "game_b", "sav_1", 30);
  AddSnap("s_5", "game_a", "sav_4", 5);
  for (auto [id, game, source, root] : {std::tuple{"inst_1", "game_b", "steam", "C:\\B"},
                                        {"inst_2", "game_a", "steam", "C:\\A"},
                                        {"inst_3", "game_b", "gog", "D:\\Z"},
                                        {"inst_4", "game_b", "steam", "C:\\A"}}) {
    domain::Installation i{.ID = id, .GameID = game, .Source = source, .RootPath = root};
    ASSERT_OK(st->UpsertInstallation(i));
  }

  // Splits a list into ids per game and checks the grouping on the way. It uses EXPECT because the
  // ASSERT macros need a function that returns void, and this one returns the map.
  auto byGame = [](const auto& all) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> order;
    for (const auto& r : all) {
      // Adds a game each time it differs from the row before. A list that returned to an earlier
      // game would give a, b, a and fail the check below, which the map alone would hide.
      if (order.empty() || order.back() != r.GameID) order.push_back(r.GameID);
      out[r.GameID].push_back(r.ID);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"game_a", "game_b"})) << "grouped by game id";
    return out;
  };
  auto saves = byGame(st->ListAllSaveLocations().value());
  const std::vector<domain::SaveLocation> locs = st->ListAllSaveLocations().value();
  std::vector<SavePath> paths;
  // The path list must have the rows and order of the full list, with only the game id and path of
  // each.
  for (const auto& l : locs) paths.push_back({l.GameID, l.Path});
  EXPECT_EQ(st->ListAllSavePaths().value(), paths);
  auto snaps = byGame(st->ListAllSnapshots().value());
  auto insts = byGame(st->ListInstallationsByGame().value());
  for (const char* game : {"game_a", "game_b"}) {
    SCOPED_TRACE(game);
    // Each game's slice of the big list must equal that game's own list, which ties the ORDER BY
    // clauses of the paired queries together.
    EXPECT_EQ(insts[game], ids(st->ListInstallations(game).value()));
    EXPECT_EQ(saves[game], ids(st->ListSaveLocations(game).value()));
    EXPECT_EQ(snaps[game], ids(st->ListSnapshots(game).value()));
  }
  // Literal orders catch a mistake made alike in both paired queries. Snapshots run newest first:
  // s_4 at 30, then s_3 and s_1, both at 20.
  EXPECT_EQ(snaps["game_b"], (std::vector<std::string>{"s_4", "s_3", "s_1"}));
  EXPECT_EQ(saves["game_b"], (std::vector<std::string>{"sav_3", "sav_1"}));
  EXPECT_EQ(insts["game_b"], (std::vector<std::string>{"inst_3", "inst_4", "inst_1"}));
}

TEST_F(StoreTest, SingleRowLookups) {
  domain::Game g{.ID = "game_1", .Name = "Foo", .Slug = "foo", .SteamAppID = 42};
  ASSERT_OK(st->UpsertGame(g));
  // Whole records can be compared because the upsert wrote its times back into g.
  EXPECT_EQ(st->FindGameBySlug("foo").value(), g);
  EXPECT_EQ(st->FindGameBySteamAppID(42).value(), g);

  // The lookups run while the array is built; the loop only examines the errors they returned. The
  // slug case asks for FOO while foo is stored.
  struct Case {
    const char* name;
    Error err;
  } cases[] = {
      {"GetGame", st->GetGame("game_none").error()},
      {"FindGameBySlug compares exactly", st->FindGameBySlug("FOO").error()},
      {"FindGameBySteamAppID", st->FindGameBySteamAppID(43).error()},
      {"GetInstallation", st->GetInstallation("inst_none").error()},
      {"GetSaveLocation", st->GetSaveLocation("sav_none").error()},
      {"GetSnapshot", st->GetSnapshot("snap_none").error()},
      {"GetStoreAccount", st->GetStoreAccount("acct_none").error()},
  };
  for (const Case& c : cases) {
    // Both the identity and the text are checked, as callers may match the one and show the other.
    EXPECT_TRUE(Is(c.err, ErrNotFound)) << c.name;
    EXPECT_EQ(c.err.message(), "not found") << c.name;
  }
}

TEST_F(StoreTest, GetStoreAccountReportsEveryFailureAsNotFound) {
  // Renaming a column makes a select that names the old one fail in the engine, which gives a
  // failure other than a missing row.
  Raw(path, "ALTER TABLE store_accounts RENAME COLUMN enabled TO was_enabled");
  Result<domain::StoreAccount> a = st->GetStoreAccount("acct_1");
  ASSERT_FALSE(a);
  EXPECT_TRUE(Is(a.error(), ErrNotFound));
  // Reads the same table, and its message proves that the rename really broke the select.
  Result<std::vector<domain::StoreAccount>> list = st->ListStoreAccounts();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "no such column: enabled")
      << "other operations pass the engine's error";
}

TEST_F(StoreTest, GameDecorations) {
  // Starts from a play time of 500 and 100 seconds. The cases below run in order on this one row
  // and build on each other.
  domain::Game g{.ID = "game_1",
                 .Name = "Foo",
                 .Slug = "foo",
                 .CoverPath = "c.png",
                 .HeroPath = "h.png",
                 .LastPlayedAt = 500,
                 .TotalPlaySeconds = 100};
  ASSERT_OK(st->UpsertGame(g));
  auto at = [&](int64_t t) { clock.SetUnix(t); };
  struct Case {
    const char* name;
    std::function<Status()> op;
    std::function<void(domain::Game&)> change;
  } cases[] = {
      {"four empty pictures change only updated_at",
       [&] { return st->UpdateGameCovers("game_1", "", "", "", ""); }, [](domain::Game&) {}},
      {"pictures set where given",
       [&] { return st->UpdateGameCovers("game_1", "", "h2.png", "i.png", "v.webm"); },
       [](domain::Game& w) {
         w.HeroPath = "h2.png";
         w.IconPath = "i.png";
         w.VideoPath = "v.webm";
       }},
      {"an earlier play keeps the time and adds the seconds",
       [&] { return st->UpdateGamePlayStats("game_1", 400, 60); },
       [](domain::Game& w) { w.TotalPlaySeconds += 60; }},
      {"a later play moves the time", [&] { return st->UpdateGamePlayStats("game_1", 900, 1); },
       [](domain::Game& w) {
         w.LastPlayedAt = 900;
         w.TotalPlaySeconds += 1;
       }},
      {"marking an earlier start keeps the time",
       [&] { return st->MarkGamePlaying("game_1", 100); }, [](domain::Game&) {}},
      {"marking a later start", [&] { return st->MarkGamePlaying("game_1", 1000); },
       [](domain::Game& w) { w.LastPlayedAt = 1000; }},
      {"hidden", [&] { return st->SetGameHidden("game_1", true); },
       [](domain::Game& w) { w.Hidden = true; }},
      {"an upsert with Hidden false shows the game again",
       [&] {
         // Has no pictures, play times or creation time, yet the expected record loses none of
         // them: after the cases before, it still holds time 1000 and 100 + 60 + 1 = 161 seconds.
         // Only Hidden and UpdatedAt change.
         domain::Game again{.ID = "game_1", .Name = "Foo", .Slug = "foo"};
         return st->UpsertGame(again);
       },
       [](domain::Game& w) { w.Hidden = false; }},
  };
  // Copied after the upsert, so it already carries the creation time the store filled in.
  domain::Game want = g;
  int64_t t = kNow;
  for (const Case& c : cases) {
    // Each case gets its own time, from 1'700'000'010 to 1'700'000'080, so an operation that
    // forgot updated_at would leave the previous one and fail.
    at(t += 10);
    ASSERT_OK(c.op());
    c.change(want);
    want.UpdatedAt = t;
    EXPECT_EQ(st->GetGame("game_1").value(), want) << c.name;
  }
}

TEST_F(StoreTest, SessionsListAndClose) {
  AddGame("game_1");
  AddGame("game_2");
  for (int i = 0; i < 60; ++i) {
    // Starts run from 1000 to 1059, which makes sess_59 the newest.
    ASSERT_OK(st->InsertSession({.ID = "sess_" + std::to_string(i),
                                 .GameID = "game_1",
                                 .StartedAt = 1000 + i,
                                 .Source = "auto"}));
  }
  ASSERT_OK(st->InsertSession({.ID = "sess_other",
                               .GameID = "game_2",
                               .InstallationID = "inst_1",
                               .StartedAt = 5,
                               .EndedAt = 99,
                               .DurationSeconds = 99,
                               .Source = "auto"}));
  struct Case {
    int64_t limit;
    size_t want;
  } cases[] = {{0, 50}, {-5, 50}, {3, 3}, {100, 60}};
  for (const Case& c : cases) {
    auto list = st->ListSessions("game_1", c.limit).value();
    // Must stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(list.size(), c.want) << c.limit;
    EXPECT_EQ(list[0].ID, "sess_59") << "newest first";
  }
  // The insert ignores end and duration; an empty installation id is stored as ''.
  EXPECT_EQ(st->ListSessions("game_2", 0).value(),
            (std::vector<domain::PlaySession>{{.ID = "sess_other",
                                               .GameID = "game_2",
                                               .InstallationID = "inst_1",
                                               .StartedAt = 5,
                                               .Source = "auto"}}));
  // Joining with NULL gives NULL, so the leading bar proves that installation_id is an empty text.
  // ended_at has its own COALESCE to make its NULL visible.
  EXPECT_EQ(RawOne(path,
                   "SELECT installation_id || '|' || COALESCE(ended_at, 'NULL') FROM play_sessions "
                   "WHERE id = 'sess_0'"),
            "|NULL");
  // The end and the duration are passed separately and read back as given.
  ASSERT_OK(st->CloseSession("sess_other", 200, 195));
  auto closed = st->ListSessions("game_2", 1).value();
  EXPECT_EQ(closed[0].EndedAt, 200);
  EXPECT_EQ(closed[0].DurationSeconds, 195);
}

TEST_F(StoreTest, CloseDanglingSessions) {
  AddGame("game_1");
  const int64_t now = 1'700'100'000;
  struct Case {
    const char* id;
    int64_t startedAt;
    int64_t endedAt;  // 0: open
    int64_t wantEnd, wantDuration;
  } cases[] = {
      {"sess_long", now - 36000, 0, now - 36000 + 14400, 14400},
      {"sess_short", now - 1800, 0, now, 1800},
      {"sess_future", now + 100, 0, now + 100, 0},
      {"sess_closed", now - 50, now - 40, now - 40, 7},
  };
  for (const Case& c : cases)
    ASSERT_OK(st->InsertSession(
        {.ID = c.id, .GameID = "game_1", .StartedAt = c.startedAt, .Source = "auto"}));
  // The inserts left every session open, so this one is closed by hand. Its 7 seconds differ from
  // the 10 between start and end, so recomputing a closed session would be noticed.
  ASSERT_OK(st->CloseSession("sess_closed", now - 40, 7));
  ASSERT_OK(st->CloseDanglingSessions(now));
  Result<std::vector<domain::PlaySession>> list = st->ListSessions("game_1", 0);
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 4u);
  for (const domain::PlaySession& s : *list) {
    // Matched by id, as the list comes newest first and not in the order of the cases.
    for (const Case& c : cases) {
      if (s.ID != c.id) continue;
      EXPECT_EQ(s.EndedAt, c.wantEnd) << c.id;
      EXPECT_EQ(s.DurationSeconds, c.wantDuration) << c.id;
    }
  }
  // The game's total grows through UpdateGamePlayStats; closing sessions must not add to it as
  // well.
  EXPECT_EQ(st->GetGame("game_1").value().TotalPlaySeconds, 0) << "play statistics are not changed";
}

}  // namespace
}  // namespace velmorant::sqlite

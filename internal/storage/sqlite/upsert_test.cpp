/*
 * Pins down what an upsert does to a row that is already there: which fields it replaces, which it
 * keeps, and which it fills in on the caller's record. Several tests move the clock from kT0 to
 * kT1 between two writes, so a timestamp shows which write set it. The caller's record and the
 * stored row are checked separately, since the two can differ after an update. Further tests cover
 * writes that break a constraint, which must change no row, and deletes, which must take the
 * dependent rows along.
 */
#include <functional>

#include "internal/storage/sqlite/store_test_util.h"

namespace velmorant::sqlite {
namespace {

constexpr int64_t kT0 = 1'700'000'000;
constexpr int64_t kT1 = kT0 + 60;

// Each case inserts `stored`, upserts a second record with the same id and compares the whole row,
// so a field that `change` does not mention must have survived.
TEST_F(StoreTest, UpsertGameKeepsAndReplaces) {
  const domain::Game stored{.ID = "game_1",
                            .Name = "Old",
                            .Slug = "old",
                            .IGDBID = 7,
                            .SteamAppID = 42,
                            .CoverPath = "c.png",
                            .HeroPath = "h.png",
                            .IconPath = "i.png",
                            .VideoPath = "v.webm",
                            .Genres = "rpg",
                            .ReleaseYear = 1999,
                            .Hidden = true,
                            .CreatedAt = 5,
                            .LastPlayedAt = 100,
                            .TotalPlaySeconds = 50};
  struct Case {
    const char* name;
    domain::Game incoming;
    std::function<void(domain::Game&)> change;  // applied to `stored` to get the row wanted
  } cases[] = {
      {"a bare scan record keeps artwork, ids and play statistics, takes name, slug and hidden",
       {.ID = "game_1", .Name = "New", .Slug = "new"},
       [](domain::Game& g) {
         g.Name = "New";
         g.Slug = "new";
         // False is taken as a value and not as unset, so a record that leaves Hidden out makes a
         // hidden game visible again.
         g.Hidden = false;
       }},
      {"non-empty values replace; created and play statistics never change",
       {.ID = "game_1",
        .Name = "Old",
        .Slug = "old",
        .IGDBID = 8,
        .SteamAppID = 43,
        .CoverPath = "c2.png",
        .HeroPath = "h2.png",
        .IconPath = "i2.png",
        .VideoPath = "v2.webm",
        .Genres = "fps",
        .ReleaseYear = 2001,
        .Hidden = true,
        .CreatedAt = 1,
        .LastPlayedAt = 999,
        .TotalPlaySeconds = 999},
       [](domain::Game& g) {
         // CreatedAt, LastPlayedAt and TotalPlaySeconds differ in the incoming record too, but are
         // left out here because the row must keep 5, 100 and 50.
         g.IGDBID = 8;
         g.SteamAppID = 43;
         g.CoverPath = "c2.png";
         g.HeroPath = "h2.png";
         g.IconPath = "i2.png";
         g.VideoPath = "v2.webm";
         g.Genres = "fps";
         g.ReleaseYear = 2001;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the delete the second case would update the row left by the first, and CreatedAt and
    // the artwork would not start from `stored`.
    Raw(path, "DELETE FROM games");
    clock.SetUnix(kT0);
    // A copy, since UpsertGame writes the timestamps into the record it is given.
    domain::Game first = stored;
    ASSERT_OK(st->UpsertGame(first));
    EXPECT_EQ(first.CreatedAt, 5) << "a set CreatedAt is kept";
    EXPECT_EQ(first.UpdatedAt, kT0);

    clock.SetUnix(kT1);
    domain::Game in = c.incoming;
    ASSERT_OK(st->UpsertGame(in));
    EXPECT_EQ(in.UpdatedAt, kT1);
    // The first case passes 0 and gets kT1 back although the row keeps 5; the second passes 1 and
    // gets 1 back. A caller that needs the stored value must call GetGame.
    EXPECT_EQ(in.CreatedAt, c.incoming.CreatedAt == 0 ? kT1 : c.incoming.CreatedAt)
        << "the record is not read back from the row";

    domain::Game want = stored;
    c.change(want);
    want.UpdatedAt = kT1;
    Result<domain::Game> got = st->GetGame("game_1");
    ASSERT_OK(got);
    EXPECT_EQ(*got, want);
  }
}

// The clock is not set here, so the test relies on the fixture starting it at kT0. On a fresh
// insert the record and the row agree, hence the comparison with g itself.
TEST_F(StoreTest, UpsertGameSetsCreatedAtOnInsert) {
  domain::Game g{.ID = "game_1", .Name = "N", .Slug = "n"};
  ASSERT_OK(st->UpsertGame(g));
  EXPECT_EQ(g.CreatedAt, kT0);
  EXPECT_EQ(g.UpdatedAt, kT0);
  EXPECT_EQ(st->GetGame("game_1").value(), g);
}

// The game, installation and save location upserts update a row by its own id only; a clash on
// another unique key must come back as an error and not overwrite the other row.
TEST_F(StoreTest, ConstraintFailuresChangeNothing) {
  AddGame("game_1");
  AddGame("game_2");
  AddSave("sav_1", "game_1", "C:\\S");
  domain::Installation inst{.ID = "inst_1",
                            .GameID = "game_1",
                            .Source = "steam",
                            .RootPath = "C:\\G",
                            .ExePath = "C:\\G\\g.exe",
                            .LastSeenAt = 3};
  ASSERT_OK(st->UpsertInstallation(inst));
  // A cross join of the three tables: 2 games x 1 installation x 1 save location give 2 rows, and
  // a changed column or an extra row in one of them alters the result. It would be empty if one
  // table were empty, which is why each is seeded first and snapshots are counted apart.
  const auto before = Raw(path, "SELECT * FROM games, installations, save_locations");

  struct Case {
    const char* name;
    std::function<Status()> op;
    const char* wantErr;
  } cases[] = {
      {"slug of another game (update)",
       [&] {
         // Relies on AddGame using the id as the slug: game_1 already holds the slug game_1.
         domain::Game g{.ID = "game_2", .Name = "X", .Slug = "game_1"};
         return st->UpsertGame(g);
       },
       "UNIQUE constraint failed: games.slug"},
      {"slug of another game (insert)",
       [&] {
         domain::Game g{.ID = "game_3", .Name = "X", .Slug = "game_2"};
         return st->UpsertGame(g);
       },
       "UNIQUE constraint failed: games.slug"},
      {"same game and folder under another id",
       [&] {
         domain::Installation i{
             .ID = "inst_2", .GameID = "game_1", .Source = "gog", .RootPath = "C:\\G"};
         return st->UpsertInstallation(i);
       },
       "UNIQUE constraint failed: installations.game_id, installations.root_path"},
      {"installation of no game",
       [&] {
         domain::Installation i{
             .ID = "inst_3", .GameID = "game_none", .Source = "gog", .RootPath = "C:\\H"};
         return st->UpsertInstallation(i);
       },
       "FOREIGN KEY constraint failed"},
      {"same game and path under another id",
       [&] {
         return st->UpsertSaveLocation(
             {.ID = "sav_2", .GameID = "game_1", .Path = "C:\\S", .Kind = "custom"});
       },
       "UNIQUE constraint failed: save_locations.game_id, save_locations.path"},
      {"snapshot of a missing save location",
       [&] {
         return st->InsertSnapshot({.ID = "snap_1",
                                    .GameID = "game_1",
                                    .LocationID = "sav_none",
                                    .ArchivePath = "a",
                                    .Trigger = "auto",
                                    .ContentHash = "h"});
       },
       "FOREIGN KEY constraint failed"},
  };
  // The cases share one database without a reset, because a case that passes has written nothing.
  for (const Case& c : cases) {
    Status s = c.op();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.wantErr) << c.name;
  }
  EXPECT_EQ(Raw(path, "SELECT * FROM games, installations, save_locations"), before);
  EXPECT_EQ(RawOne(path, "SELECT COUNT(*) FROM snapshots"), "0");
}

// An installation upsert overwrites with empty values, unlike a game upsert, and even moves the
// row to another game. Only the directory size and its time survive, which are written by
// UpdateInstallDirSize.
TEST_F(StoreTest, UpsertInstallationReplacesAllButMeasuredSize) {
  AddGame("game_1");
  AddGame("game_2");
  domain::Installation inst{.ID = "inst_1",
                            .GameID = "game_1",
                            .Source = "steam",
                            .SourceAppID = "42",
                            .RootPath = "C:\\G",
                            .ExePath = "C:\\G\\g.exe",
                            .SizeBytes = 10,
                            .LaunchURI = "steam://rungameid/42",
                            .ClientPresent = true,
                            .Build = "steam"};
  ASSERT_OK(st->UpsertInstallation(inst));
  EXPECT_EQ(inst.LastSeenAt, kT0) << "a zero LastSeenAt becomes now";

  clock.SetUnix(kT1);
  ASSERT_OK(st->UpdateInstallDirSize("inst_1", 4096));
  Result<domain::Installation> measured = st->GetInstallation("inst_1");
  ASSERT_OK(measured);
  EXPECT_EQ(measured->InstallDirSizeBytes, 4096);
  EXPECT_EQ(measured->InstallDirSizeAt, kT1);
  // The first upsert passed true and "steam"; both read back as default values.
  EXPECT_FALSE(measured->ClientPresent) << "never stored";
  EXPECT_EQ(measured->Build, "");

  // Everything else follows the record, empty and 0 included.
  domain::Installation again{.ID = "inst_1",
                             .GameID = "game_2",
                             .Source = "gog",
                             .RootPath = "D:\\G",
                             .ExePath = "D:\\G\\_no_exe_",
                             .LastSeenAt = 77};
  ASSERT_OK(st->UpsertInstallation(again));
  EXPECT_EQ(again.LastSeenAt, 77);
  Result<domain::Installation> got = st->GetInstallation("inst_1");
  ASSERT_OK(got);
  // `again` leaves ClientPresent and Build at their defaults, so it can be compared with the row
  // directly; SourceAppID, SizeBytes and LaunchURI must have been cleared.
  domain::Installation want = again;
  want.InstallDirSizeBytes = 4096;
  want.InstallDirSizeAt = kT1;
  EXPECT_EQ(*got, want);
}

// The id decides which row is updated, and GameID counts only on insert: sav_1 takes the new path
// and the other fields but stays with game_1.
TEST_F(StoreTest, UpsertSaveLocationKeepsItsGame) {
  AddGame("game_1");
  AddGame("game_2");
  AddSave("sav_1", "game_1", "C:\\S");
  domain::SaveLocation other{.ID = "sav_1",
                             .GameID = "game_2",
                             .Path = "C:\\T",
                             .Kind = "documents",
                             .SourceHint = "manual",
                             .SizeBytes = 5,
                             .FileCount = 2,
                             .Mtime = 9,
                             .WatchEnabled = false,
                             .IsJunction = true,
                             .JunctionTarget = "D:\\J"};
  ASSERT_OK(st->UpsertSaveLocation(other));
  domain::SaveLocation want = other;
  want.GameID = "game_1";
  EXPECT_EQ(st->GetSaveLocation("sav_1").value(), want);
  EXPECT_EQ(st->ListSaveLocations("game_2").value().size(), 0u);
}

// Store, ExternalID, AddedAt and the sync fields keep their first values on an update. An empty
// avatar does replace the old one, in contrast to the artwork of a game.
TEST_F(StoreTest, UpsertStoreAccountUpdatesOnlyNameAvatarEnabled) {
  domain::StoreAccount a{.ID = "acct_1",
                         .Store = "gog",
                         .ExternalID = "e1",
                         .DisplayName = "me",
                         .AvatarURL = "https://a",
                         .LastSyncAt = 11,
                         .LastSyncError = "boom",
                         .Enabled = true};
  ASSERT_OK(st->UpsertStoreAccount(a));
  EXPECT_EQ(a.AddedAt, kT0);
  clock.SetUnix(kT1);
  domain::StoreAccount b{.ID = "acct_1",
                         .Store = "epic",
                         .ExternalID = "e2",
                         .DisplayName = "you",
                         .AvatarURL = "",
                         .AddedAt = 0,
                         .LastSyncAt = 0,
                         .Enabled = false};
  ASSERT_OK(st->UpsertStoreAccount(b));
  EXPECT_EQ(b.AddedAt, kT1) << "the caller's record is filled in";
  // Starts from `a` as the first upsert left it, with AddedAt at kT0 and the sync fields at 11 and
  // "boom".
  domain::StoreAccount want = a;
  want.DisplayName = "you";
  want.AvatarURL = "";
  want.Enabled = false;
  EXPECT_EQ(st->GetStoreAccount("acct_1").value(), want);

  // Store and external id together identify an account, so the same pair under a new id is
  // refused.
  domain::StoreAccount dup{.ID = "acct_2", .Store = "gog", .ExternalID = "e1"};
  Status s = st->UpsertStoreAccount(dup);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "UNIQUE constraint failed: store_accounts.store, store_accounts.external_id");

  // The sync fields change through this call, where an empty error clears "boom"; the next call
  // undoes the Enabled = false of the upsert.
  ASSERT_OK(st->SetAccountSyncStatus("acct_1", 123, ""));
  ASSERT_OK(st->SetStoreAccountEnabled("acct_1", true));
  Result<domain::StoreAccount> got = st->GetStoreAccount("acct_1");
  ASSERT_OK(got);
  EXPECT_EQ(got->LastSyncAt, 123);
  EXPECT_EQ(got->LastSyncError, "");
  EXPECT_TRUE(got->Enabled);
}

// A title is matched by account and store app id, not by its ID: own_x updates own_1. ID, Store,
// GameID and FirstSeenAt stay, and the remaining fields follow the record, a SteamAppID of 0
// included.
TEST_F(StoreTest, OwnedTitleSyncKeepsLinkAndFirstSeen) {
  AddGame("game_1");
  domain::StoreAccount a{.ID = "acct_1", .Store = "steam", .ExternalID = "e", .Enabled = true};
  ASSERT_OK(st->UpsertStoreAccount(a));

  domain::OwnedTitle t{.ID = "own_1",
                       .AccountID = "acct_1",
                       .Store = "steam",
                       .StoreAppID = "42",
                       .Title = "Old",
                       .SteamAppID = 42,
                       .PlaytimeMin = 5};
  ASSERT_OK(st->UpsertOwnedTitle(t));
  EXPECT_EQ(t.FirstSeenAt, kT0);
  EXPECT_EQ(t.LastSeenAt, kT0);
  domain::OwnedTitle gone{
      .ID = "own_2", .AccountID = "acct_1", .Store = "steam", .StoreAppID = "43", .Title = "G"};
  ASSERT_OK(st->UpsertOwnedTitle(gone));
  ASSERT_OK(st->SetOwnedGameID("own_1", "game_1"));

  // The next sync, a minute later: the store reports 42 (new text and play
  // time, another id and store in the record) but no longer 43.
  clock.SetUnix(kT1);
  const int64_t syncStart = kT1;
  domain::OwnedTitle again{.ID = "own_x",
                           .AccountID = "acct_1",
                           .Store = "gog",
                           .StoreAppID = "42",
                           .Title = "New",
                           .SteamAppID = 0,
                           .GameID = "",
                           .PlaytimeMin = 90,
                           .IconURL = "i",
                           .Extra = "{}"};
  ASSERT_OK(st->UpsertOwnedTitle(again));
  // The cutoff is exclusive: 42 was just seen at kT1 and stays, while 43 was last seen at kT0,
  // before kT1, and goes. The upserts must come first, or a title still owned would be deleted
  // with its link.
  ASSERT_OK(st->DeleteOwnedTitlesOlderThan("acct_1", syncStart));

  Result<std::vector<domain::OwnedTitle>> list = st->ListOwnedTitles("acct_1");
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (domain::OwnedTitle{.ID = "own_1",
                                            .AccountID = "acct_1",
                                            .Store = "steam",
                                            .StoreAppID = "42",
                                            .Title = "New",
                                            .SteamAppID = 0,
                                            .GameID = "game_1",
                                            .PlaytimeMin = 90,
                                            .IconURL = "i",
                                            .Extra = "{}",
                                            .FirstSeenAt = kT0,
                                            .LastSeenAt = kT1}));
  EXPECT_EQ(st->ListOwnedTitlesForGame("game_1").value().size(), 1u);

  ASSERT_OK(st->SetOwnedGameID("own_1", ""));
  // COALESCE tells NULL from an empty string: an empty game id must be stored as NULL.
  EXPECT_EQ(RawOne(path, "SELECT COALESCE(game_id, 'NULL!') FROM owned_titles"), "NULL!");
  EXPECT_EQ(st->ListOwnedTitlesForGame("game_1").value().size(), 0u);
}

TEST_F(StoreTest, CascadeDeletes) {
  auto seed = [&] {
    AddGame("game_1");
    AddGame("game_2");
    AddSave("sav_1", "game_1", "C:\\S1");
    AddSave("sav_2", "game_1", "C:\\S2");
    AddSave("sav_3", "game_2", "C:\\S3");
    AddSnap("snap_1", "game_1", "sav_1", 1);
    AddSnap("snap_2", "game_1", "sav_2", 2);
    AddSnap("snap_3", "game_2", "sav_3", 3);
    domain::Installation i{
        .ID = "inst_1", .GameID = "game_1", .Source = "steam", .RootPath = "C:\\G"};
    ASSERT_OK(st->UpsertInstallation(i));
    ASSERT_OK(st->SetManifestOverride("game_1", "Key"));
    ASSERT_OK(
        st->InsertSession({.ID = "sess_1", .GameID = "game_1", .StartedAt = 1, .Source = "auto"}));
    domain::StoreAccount a{.ID = "acct_1", .Store = "steam", .ExternalID = "e"};
    ASSERT_OK(st->UpsertStoreAccount(a));
    domain::OwnedTitle t{.ID = "own_1",
                         .AccountID = "acct_1",
                         .Store = "steam",
                         .StoreAppID = "1",
                         .Title = "T",
                         .GameID = "game_1"};
    ASSERT_OK(st->UpsertOwnedTitle(t));
  };
  // One digit per table, in the order of the list, which works while no table holds more than 9
  // rows; the seed gives 21331111. The game ids of the owned titles follow, as an empty string
  // when there are none, since GROUP_CONCAT is then NULL.
  auto counts = [&] {
    std::string out;
    for (const char* t : {"games", "installations", "save_locations", "snapshots", "game_overrides",
                          "play_sessions", "store_accounts", "owned_titles"}) {
      out += RawOne(path, std::string("SELECT COUNT(*) FROM ") + t);
    }
    return out + " " + RawOne(path, "SELECT COALESCE(GROUP_CONCAT(game_id), '') FROM owned_titles");
  };
  struct Case {
    const char* name;
    std::function<Status()> del;
    const char* want;  // counts of games, installations, saves, snapshots, overrides, sessions,
                       // accounts, owned
  } cases[] = {
      {"nothing deleted", [] { return Ok(); }, "21331111 game_1"},
      {"a game takes its rows; owned titles keep the link text",
       [&] {
         // game_1 takes its installation, two saves, two snapshots, override and session, which
         // leaves 10110011. The owned title still names game_1 after the game is gone.
         return st->WithTx([](Tx& tx) -> Status {
           Result<int64_t> n = tx.Exec("DELETE FROM games WHERE id = ?", {"game_1"});
           if (!n) return Fail(n.error());
           return Ok();
         });
       },
       "10110011 game_1"},
      {"a save location takes only its snapshots", [&] { return st->DeleteSaveLocation("sav_1"); },
       "21221111 game_1"},
      {"a snapshot row alone", [&] { return st->DeleteSnapshot("snap_3"); }, "21321111 game_1"},
      {"an installation alone", [&] { return st->DeleteInstallation("inst_1"); },
       "20331111 game_1"},
      {"an account takes its owned titles", [&] { return st->DeleteStoreAccount("acct_1"); },
       "21331100 "},
      {"unknown ids change nothing",
       [&]() -> Status {
         // Updates and deletes that match no row return success, not ErrNotFound.
         if (Status s = st->DeleteSaveLocation("nope"); !s) return s;
         if (Status s = st->DeleteStoreAccount("nope"); !s) return s;
         if (Status s = st->SetGameHidden("nope", true); !s) return s;
         if (Status s = st->UpdateInstallDirSize("nope", 1); !s) return s;
         return st->CloseSession("nope", 1, 1);
       },
       "21331111 game_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing these two tables is enough, because the other six empty by cascade; the next line
    // checks that.
    for (const char* t : {"games", "store_accounts"}) Raw(path, std::string("DELETE FROM ") + t);
    ASSERT_EQ(counts(), "00000000 ") << "the foreign keys cascade on the raw connection too";
    seed();
    Status s = c.del();
    ASSERT_TRUE(s) << s.error().what();
    EXPECT_EQ(counts(), c.want);
  }
}

}  // namespace
}  // namespace velmorant::sqlite

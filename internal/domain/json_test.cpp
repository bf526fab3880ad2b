/*
 * Pins the JSON form of the domain records from both sides, writing and reading. Fixed strings
 * check the tree route, in which a record becomes an ordered_json and jsonout::Dump prints it. The
 * direct writer, AppendJSON, is then compared with that route byte for byte, so the goldens vouch
 * for it indirectly. Reading is checked by sending records through text and back with FromJSON,
 * and by giving ParseSnapshotManifest good and bad input. The two full fixtures at the top feed
 * several of these tests, so a change to either one also changes the golden strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/domain/domain.h"
#include "internal/util/jsonout.h"

namespace velmorant::domain {
namespace {

using nlohmann::ordered_json;

// Uses the default options, which give the compact one-line form the goldens are written in; the
// indent test calls jsonout::Dump itself.
std::string dump(const ordered_json& j) { return jsonout::Dump(j); }

// Each field here has a value other than zero, false or empty, so no omit rule can hide its key.
// The name carries <, & and > so that the HTML escaping shows wherever this game is printed.
domain::Game fullGame() {
  return {.ID = "game_00000000000000aa",
          .Name = "Foo <&>",
          .Slug = "foo",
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
}

// The sizes and times are all different (100, 200, 300, 400), so two keys swapped in the writer
// would show up. The paths hold single backslashes in memory, which JSON must double.
domain::Installation fullInstallation() {
  return {.ID = "inst_1",
          .GameID = "game_1",
          .Source = "steam",
          .SourceAppID = "42",
          .RootPath = "C:\\Games\\Foo",
          .ExePath = "C:\\Games\\Foo\\foo.exe",
          .SizeBytes = 100,
          .InstallDirSizeBytes = 200,
          .InstallDirSizeAt = 300,
          .LastSeenAt = 400,
          .LaunchURI = "steam://rungameid/42",
          .ClientPresent = true,
          .Build = "steam"};
}

// One record and the exact text it must give. The record is built by a function, so each table row
// can set it up in several steps, such as engaging an optional list.
struct GoldenCase {
  const char* name;
  std::function<ordered_json()> make;
  // Written as a raw string, so the backslashes in it are those of the JSON text itself.
  const char* want;
};

// The comparison is by text, so key order counts. It rests on ordered_json keeping insertion
// order; a plain nlohmann::json would sort the keys and put createdAt before id.
TEST(DomainJSON, GoldensFollowKeyOrderAndOmitRules) {
  const GoldenCase cases[] = {
      {"game without app id or artwork keeps hidden and times",
       [] {
         // Unset numbers such as igdbId and releaseYear and empty texts such as coverPath drop
         // out, but hidden is printed even when false. Omission is thus a rule of each field, not
         // of zero values in general.
         return ordered_json(
             Game{.ID = "game_1", .Name = "Foo", .Slug = "foo", .CreatedAt = 10, .UpdatedAt = 20});
       },
       R"({"id":"game_1","name":"Foo","slug":"foo","hidden":false,"createdAt":10,"updatedAt":20})"},
      {"full game in record order, HTML characters escaped",
       [] { return ordered_json(fullGame()); },
       R"({"id":"game_00000000000000aa","name":"Foo \u003c\u0026\u003e","slug":"foo","igdbId":7,"steamAppId":42,)"
       R"("coverPath":"c.png","heroPath":"h.png","iconPath":"i.png","videoPath":"v.webm","genres":"rpg",)"
       R"("releaseYear":1999,"hidden":true,"createdAt":10,"updatedAt":20,"lastPlayedAt":30,"totalPlaySeconds":40})"},
      {"bare installation keeps clientPresent and lastSeenAt",
       [] {
         // The empty exePath stays in the text while the equally empty sourceAppId, launchUri and
         // build vanish, so a reader can count on the exePath key being there.
         return ordered_json(
             Installation{.ID = "inst_1", .GameID = "g", .Source = "gog", .RootPath = "C:\\G"});
       },
       R"({"id":"inst_1","gameId":"g","source":"gog","rootPath":"C:\\G","exePath":"","lastSeenAt":0,"clientPresent":false})"},
      {"full installation", [] { return ordered_json(fullInstallation()); },
       R"({"id":"inst_1","gameId":"game_1","source":"steam","sourceAppId":"42","rootPath":"C:\\Games\\Foo",)"
       R"("exePath":"C:\\Games\\Foo\\foo.exe","sizeBytes":100,"installDirSizeBytes":200,"installDirSizeAt":300,)"
       R"("lastSeenAt":400,"launchUri":"steam://rungameid/42","clientPresent":true,"build":"steam"})"},
      {"save location omits only hint and junction target",
       [] {
         // The zero counters and both false flags must be printed; only SourceHint and
         // JunctionTarget are dropped when empty.
         return ordered_json(
             SaveLocation{.ID = "sav_1", .GameID = "g", .Path = "C:\\S", .Kind = "custom"});
       },
       R"({"id":"sav_1","gameId":"g","path":"C:\\S","kind":"custom","sizeBytes":0,"fileCount":0,"mtime":0,)"
       R"("watchEnabled":false,"isJunction":false})"},
      {"snapshot omits version and note",
       [] {
         // The sizes, the file count and the encrypted flag keep their zero values in the text,
         // although this record never sets them.
         return ordered_json(Snapshot{.ID = "snap_1",
                                      .GameID = "g",
                                      .LocationID = "l",
                                      .ArchivePath = "C:\\a.zip",
                                      .CreatedAt = 5,
                                      .Trigger = "auto",
                                      .ContentHash = "ab"});
       },
       R"({"id":"snap_1","gameId":"g","locationId":"l","archivePath":"C:\\a.zip","createdAt":5,"trigger":"auto",)"
       R"("totalBytes":0,"compressedBytes":0,"fileCount":0,"encrypted":false,"contentHash":"ab"})"},
      {"open play session has no endedAt",
       [] {
         // EndedAt is 0 here and its key disappears, so an open session is told by the missing key
         // and not by a zero. The empty InstallationID goes too, while durationSeconds stays at 0.
         return ordered_json(
             PlaySession{.ID = "sess_1", .GameID = "g", .StartedAt = 100, .Source = "auto"});
       },
       R"({"id":"sess_1","gameId":"g","startedAt":100,"durationSeconds":0,"source":"auto"})"},
      {"closed play session",
       [] {
         // The same session once closed: 160 - 100 = 60 seconds. The duration is set by hand, as
         // the record carries it as a field of its own.
         return ordered_json(PlaySession{.ID = "sess_1",
                                         .GameID = "g",
                                         .InstallationID = "inst_1",
                                         .StartedAt = 100,
                                         .EndedAt = 160,
                                         .DurationSeconds = 60,
                                         .Source = "auto"});
       },
       R"({"id":"sess_1","gameId":"g","installationId":"inst_1","startedAt":100,"endedAt":160,"durationSeconds":60,"source":"auto"})"},
      {"store account omits avatar and sync fields",
       [] {
         // An empty displayName and a false enabled are kept, unlike the avatar, the last sync
         // time and the last sync error.
         return ordered_json(
             StoreAccount{.ID = "acct_1", .Store = "gog", .ExternalID = "e", .AddedAt = 3});
       },
       R"({"id":"acct_1","store":"gog","externalId":"e","displayName":"","addedAt":3,"enabled":false})"},
      {"unlinked owned title",
       [] {
         // With no GameID the link key is left out altogether instead of being written as an empty
         // text; the app id, play time, icon and extra keys go the same way.
         return ordered_json(OwnedTitle{.ID = "own_1",
                                        .AccountID = "a",
                                        .Store = "steam",
                                        .StoreAppID = "42",
                                        .Title = "T",
                                        .FirstSeenAt = 1,
                                        .LastSeenAt = 2});
       },
       R"({"id":"own_1","accountId":"a","store":"steam","storeAppId":"42","title":"T","firstSeenAt":1,"lastSeenAt":2})"},
      {"game view: absent lists null, empty list []",
       [] {
         GameView v{.Game = Game{.ID = "g", .Name = "N", .Slug = "n"}};
         // emplace() without arguments engages the optional with an empty vector, which prints as
         // []. The two lists left alone stay disengaged and print as null, so the page can tell
         // "none" from "not given".
         v.Snapshots.emplace();
         return ordered_json(v);
       },
       R"({"game":{"id":"g","name":"N","slug":"n","hidden":false,"createdAt":0,"updatedAt":0},)"
       R"("installations":null,"saveLocations":null,"snapshots":[],"installed":false})"},
      {"library card with an ownership fact",
       [] {
         // A card whose Game was never filled in beyond its texts: its times come out as 0 and
         // hidden as false, as they do for a game on its own.
         LibraryCard c{.Game = Game{.ID = "owned:steam:42", .Name = "T", .Slug = "t"}};
         // Installed is left false and still printed, while the zero PlaytimeMin is omitted.
         c.Ownership = std::vector<OwnershipFact>{{.Store = "steam",
                                                   .AccountID = "a",
                                                   .AccountName = "me",
                                                   .StoreAppID = "42",
                                                   .Owned = true}};
         // Without this the list would print as null instead of [].
         c.Installations.emplace();
         return ordered_json(c);
       },
       R"({"game":{"id":"owned:steam:42","name":"T","slug":"t","hidden":false,"createdAt":0,"updatedAt":0},)"
       R"("ownership":[{"store":"steam","accountId":"a","accountName":"me","storeAppId":"42","owned":true,"installed":false}],)"
       R"("installations":[],"anyInstalled":false})"},
      {"PC manifest: files null when absent, platform kept",
       [] {
         // Files is never engaged, hence null. The Steam app id and the three Switch keys are
         // omitted, but platform is written since it is set.
         return ordered_json(SnapshotManifest{.GameName = "G",
                                              .GameID = "g",
                                              .LocationPath = "C:\\S",
                                              .LocationKind = "custom",
                                              .CreatedAt = 9,
                                              .Trigger = "manual",
                                              .AppVersion = "0.1.0",
                                              .Platform = "windows"});
       },
       R"({"gameName":"G","gameId":"g","locationPath":"C:\\S","locationKind":"custom","createdAt":9,"trigger":"manual",)"
       R"("files":null,"totalBytes":0,"encrypted":false,"appVersion":"0.1.0","platform":"windows"})"},
  };
  for (const GoldenCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the row name tells which golden
    // broke.
    EXPECT_EQ(dump(c.make()), c.want) << c.name;
  }
}

// Covers what the compact goldens cannot: line breaks, two spaces per level, the space after each
// colon, and a nested list of objects. The Switch fields and the app id are set so that their
// places in the key order are fixed as well.
TEST(DomainJSON, ManifestFileBytesWithIndent) {
  SnapshotManifest m{.GameName = "G",
                     .GameID = "g",
                     .SteamAppID = 42,
                     .LocationPath = "mtp://x",
                     .LocationKind = "custom",
                     .CreatedAt = 9,
                     .Trigger = "manual",
                     .TotalBytes = 3,
                     .AppVersion = "0.1.0",
                     .Platform = "switch",
                     .SwitchTitle = "T",
                     .SwitchProfile = "P",
                     .SwitchSerial = "S"};
  // Mtime is 0 on purpose: a file entry prints it anyway, in contrast to the times that other
  // records omit.
  m.Files = std::vector<SnapshotFile>{{.Rel = "a/b.sav", .Size = 3, .SHA256 = "ff", .Mtime = 0}};
  // The raw string is compared whole, so its line breaks and leading spaces are part of the
  // expectation. It ends right after the closing brace, which means that Dump adds no final
  // newline. Reindenting the literal with the code around it would break the test.
  EXPECT_EQ(jsonout::Dump(ordered_json(m), {.indent = 2}), R"({
  "gameName": "G",
  "gameId": "g",
  "steamAppId": 42,
  "locationPath": "mtp://x",
  "locationKind": "custom",
  "createdAt": 9,
  "trigger": "manual",
  "files": [
    {
      "rel": "a/b.sav",
      "size": 3,
      "sha256": "ff",
      "mtime": 0
    }
  ],
  "totalBytes": 3,
  "encrypted": false,
  "appVersion": "0.1.0",
  "platform": "switch",
  "switchTitle": "T",
  "switchProfile": "P",
  "switchSerial": "S"
})");
}

// The text writer must give the very bytes of the tree's dump: a list the
// page reads from the text must be the list it read from the tree.
struct TextCase {
  const char* name;
  // Held by value, so each row keeps its own copy of the lists.
  GameView view;
};

// Runs AppendJSON and the tree's dump over the same views and demands equal bytes, with no golden
// text in between. The views cover set, empty and absent lists as well as odd characters, because
// a separator or an escape can go wrong in one of these and not in the others.
TEST(DomainJSON, TextIsTheDumpOfTheTree) {
  // Every character class the writer escapes or passes: quotes, backslash,
  // control characters (named and \u00XX), the HTML three, U+2028/U+2029,
  // Cyrillic and a four-byte character, and bytes that are not UTF-8.
  const std::string odd =
      "\"q\" \\ \b\f\n\r\t \x01\x1f\x7f <a&b> \xe2\x80\xa8\xe2\x80\xa9 Ёлка \xf0\x9f\x8e\xae "
      "\xff\xc3";
  // The negative Mtime makes the writer print a minus sign, and the path holds both backslashes
  // and a space.
  SaveLocation fullLoc{.ID = "sav_1",
                       .GameID = "g",
                       .Path = "C:\\users\\me\\Saved Games\\Foo",
                       .Kind = "savedGames",
                       .SourceHint = "manifest",
                       .SizeBytes = 4096,
                       .FileCount = 3,
                       .Mtime = -5,
                       .WatchEnabled = true,
                       .IsJunction = true,
                       .JunctionTarget = "D:\\Saves"};
  // INT64_MAX needs all 19 digits; a number that passed through a double on the way would lose the
  // last ones.
  Snapshot fullSnap{.ID = "snap_1",
                    .GameID = "g",
                    .LocationID = "sav_1",
                    .ArchivePath = "C:\\LorvenBackup\\Foo\\1.zip",
                    .CreatedAt = 1700000000,
                    .Trigger = "manual",
                    .TotalBytes = INT64_MAX,
                    .CompressedBytes = 1,
                    .FileCount = 2,
                    .Encrypted = true,
                    .ContentHash = "abc",
                    .GameVersion = "1.0",
                    .Note = "before the boss"};
  // Two installations and two snapshots bring in the comma between list elements, while the single
  // save location covers a list without one.
  GameView full{.Game = fullGame(),
                .Installations = std::vector<Installation>{fullInstallation(), fullInstallation()},
                .SaveLocations = std::vector<SaveLocation>{fullLoc},
                .Snapshots = std::vector<Snapshot>{fullSnap, fullSnap},
                .Installed = true};

  // A deep copy, since the optional vectors copy their elements. The odd texts must not reach
  // `full`, which is parsed back at the end of this test and so has to stay valid UTF-8.
  GameView odds = full;
  // The odd text goes into a required field (Name) and an omittable one (Genres), as the two may
  // be written by different paths; the lines below do the same inside the lists.
  odds.Game.Name = odds.Game.Genres = odd;
  (*odds.Installations)[0].RootPath = (*odds.Installations)[0].ExePath = "C:\\Игры\\" + odd;
  (*odds.SaveLocations)[0].Path = (*odds.SaveLocations)[0].JunctionTarget = odd;
  (*odds.Snapshots)[1].Note = odd;

  // The (1) vectors hold one default-built record each, so omittable keys are missing inside an
  // element; the () vectors hold none and must give [].
  const TextCase cases[] = {
      {"every field set", full},
      {"every omittable field empty, lists empty",
       {.Game = {.ID = "game_1", .Name = "", .Slug = ""},
        .Installations = std::vector<Installation>(1),
        .SaveLocations = std::vector<SaveLocation>(1),
        .Snapshots = std::vector<Snapshot>(1)}},
      {"empty lists",
       {.Game = fullGame(),
        .Installations = std::vector<Installation>(),
        .SaveLocations = std::vector<SaveLocation>(),
        .Snapshots = std::vector<Snapshot>()}},
      {"absent lists", {.Game = fullGame()}},
      {"names and paths with odd characters", odds},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The record converts to a tree implicitly here, by the same conversion the goldens use.
    const ordered_json tree = c.view;
    std::string text = "[";  // appended after what is there
    AppendJSON(text, c.view);
    // The leading bracket must survive: a writer that assigned to the string instead of appending
    // would lose it.
    EXPECT_EQ(text, "[" + dump(tree));
    // The same records on their own.
    std::string game;
    // Started from an empty string, so the game's text is checked without the view's keys around
    // it.
    AppendJSON(game, c.view.Game);
    EXPECT_EQ(game, dump(ordered_json(c.view.Game)));
    // An absent list is replaced by an empty one and the loop body does not run. value_or returns
    // a new vector, which the range-for keeps alive until the loop ends.
    for (const Installation& i : c.view.Installations.value_or(std::vector<Installation>{})) {
      std::string t;
      AppendJSON(t, i);
      EXPECT_EQ(t, dump(ordered_json(i)));
    }
  }
  // Without bytes that are not UTF-8, the text reads back as the tree itself.
  for (const GameView& v : {full, GameView{.Game = fullGame()}}) {
    std::string text;
    AppendJSON(text, v);
    // ordered_json compares objects in key order, so this also confirms that the order survives
    // parsing.
    EXPECT_EQ(ordered_json::parse(text), ordered_json(v));
  }
}

// Each record type is tried filled and default-built. The default form is where a writer that
// places commas by hand most easily slips, since many keys are omitted.
TEST(DomainJSON, TextOfTheOtherRecordsIsTheDumpOfTheTree) {
  // The file entry leaves Mtime unset, so a zero inside the list is covered here too.
  SnapshotManifest m{.GameName = "Foo <1>",
                     .GameID = "g",
                     .SteamAppID = 42,
                     .LocationPath = "C:\\s",
                     .LocationKind = "custom",
                     .CreatedAt = 1,
                     .Trigger = "auto",
                     .Files = std::vector<SnapshotFile>{{.Rel = "a/b", .Size = 1, .SHA256 = "ff"}},
                     .TotalBytes = 1,
                     .Encrypted = true,
                     .AppVersion = "2",
                     .Platform = "switch",
                     .SwitchTitle = "t",
                     .SwitchProfile = "p",
                     .SwitchSerial = "s"};
  // The account name is Cyrillic and the game's name holds the HTML characters, so plain and
  // escaped text meet in one record.
  LibraryCard card{.Game = fullGame(),
                   .Ownership = std::vector<OwnershipFact>{{.Store = "steam",
                                                            .AccountID = "a",
                                                            .AccountName = "Я",
                                                            .StoreAppID = "42",
                                                            .Owned = true,
                                                            .Installed = true,
                                                            .PlaytimeMin = 9}},
                   .Installations = std::vector<Installation>{fullInstallation()},
                   .AnyInstalled = true,
                   .ImageURL = "https://x/y.png"};
  // A generic lambda, so each call picks the AppendJSON overload and the tree conversion for its
  // own record type.
  auto check = [](const auto& rec) {
    std::string text;
    AppendJSON(text, rec);
    EXPECT_EQ(text, dump(ordered_json(rec)));
  };
  check(m);
  // Files is absent in a default-built manifest, so this covers the null list as well.
  check(SnapshotManifest{});
  check(card);
  check(LibraryCard{});
  check(PlaySession{.ID = "s",
                    .GameID = "g",
                    .InstallationID = "i",
                    .StartedAt = 1,
                    .EndedAt = 2,
                    .DurationSeconds = 1,
                    .Source = "auto"});
  check(PlaySession{});
  check(StoreAccount{.ID = "a",
                     .Store = "gog",
                     .ExternalID = "e",
                     .DisplayName = "d",
                     .AvatarURL = "u",
                     .AddedAt = 1,
                     .LastSyncAt = 2,
                     .LastSyncError = "x",
                     .Enabled = true});
  check(StoreAccount{});
  // Set and unset omittable fields are mixed: SteamAppID and Extra are given, GameID, PlaytimeMin
  // and IconURL are not. The title ends in a newline, which has to be escaped, and Extra contains
  // quotes.
  check(OwnedTitle{.ID = "own_1", .Title = "T\n", .SteamAppID = 42, .Extra = "{\"k\":1}"});
  check(OwnedTitle{});
}

// Sends a record through text and back and compares it with operator==. The other tests look at
// text only and would not notice a key that the reader ignores or spells differently.
TEST(DomainJSON, RecordsReadBackEqual) {
  GameView v{.Game = fullGame(), .Installed = true};
  v.Installations = std::vector<Installation>{fullInstallation()};
  v.SaveLocations = std::vector<SaveLocation>{{.ID = "sav_1",
                                               .GameID = "g",
                                               .Path = "p",
                                               .Kind = "documents",
                                               .SourceHint = "manual",
                                               .SizeBytes = 1,
                                               .FileCount = 2,
                                               .Mtime = 3,
                                               .WatchEnabled = true,
                                               .IsJunction = true,
                                               .JunctionTarget = "t"}};
  v.Snapshots.emplace();  // empty stays empty, absent stays absent
  // Parsed into a plain nlohmann::json, which sorts its keys, so FromJSON cannot depend on the
  // order the writer used.
  Result<GameView> back = FromJSON<GameView>(nlohmann::json::parse(dump(ordered_json(v))));
  // ASSERT, because the next line dereferences the result and needs a value there.
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(*back, v);

  // The counterpart of the unlinked title in the goldens: here the omittable fields are set, so
  // each of their keys has to be read back.
  OwnedTitle t{.ID = "own_1",
               .AccountID = "a",
               .Store = "steam",
               .StoreAppID = "42",
               .Title = "T",
               .SteamAppID = 42,
               .GameID = "g",
               .PlaytimeMin = 5,
               .IconURL = "i",
               .Extra = "{}",
               .FirstSeenAt = 1,
               .LastSeenAt = 2};
  Result<OwnedTitle> tb = FromJSON<OwnedTitle>(nlohmann::json::parse(dump(ordered_json(t))));
  ASSERT_TRUE(tb) << tb.error().what();
  EXPECT_EQ(*tb, t);
}

// Feeds raw text to ParseSnapshotManifest. A missing or null field is accepted and left at its
// zero value, whereas a wrong type, a root that is not an object, broken JSON or excessive nesting
// gives an error whose wording is fixed here.
TEST(DomainJSON, ManifestParsing) {
  // 20000 nested arrays against a cap of 256, placed under an unknown key: being ignored does not
  // exempt a value from the cap. The string must outlive the table, which keeps only its c_str()
  // pointer.
  const std::string deep =
      R"({"gameName":"A","extra":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  struct Case {
    const char* name;
    const char* text;
    const char* wantErr;  // nullptr: parses
    // Null in the failing rows, which leave the loop body before it is compared.
    const char* wantGameName;
    // Whether Files is engaged; a missing key and an explicit null both leave it absent.
    bool wantFiles;
  } cases[] = {
      {"escaped and raw HTML characters read alike",
       R"({"gameName":"a\u003cb<c","files":[{"rel":"x","size":1,"sha256":"ab","mtime":2}]})",
       nullptr, "a<b<c", true},
      {"keys matched without regard to case, unknown keys ignored",
       R"({"GAMENAME":"A","extra":1,"files":null})", nullptr, "A", false},
      {"missing keys are zero", R"({})", nullptr, "", false},
      {"wrong type names the field", R"({"gameName":"A","createdAt":"x"})",
       "decode SnapshotManifest.createdAt: want integer, got string", nullptr, false},
      {"wrong type inside a file entry", R"({"files":[{"size":1.5}]})",
       "decode SnapshotManifest.files: [0]: decode SnapshotFile.size: want integer, got number",
       nullptr, false},
      {"not an object", R"([1])", "decode SnapshotManifest: not an object", nullptr, false},
      {"not JSON", R"({"gameName":)", "parse manifest: invalid JSON", nullptr, false},
      {"nested beyond the cap", deep.c_str(), "parse manifest: JSON nested deeper than 256 levels",
       nullptr, false},
  };
  for (const Case& c : cases) {
    Result<SnapshotManifest> m = ParseSnapshotManifest(c.text);
    if (c.wantErr != nullptr) {
      ASSERT_FALSE(m) << c.name;
      // The whole message must match. For a size of 1.5 in the first file entry it leads from the
      // manifest's field, through index [0], to SnapshotFile.size.
      EXPECT_EQ(m.error().message(), c.wantErr) << c.name;
      // A failed result holds no manifest, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(m) << c.name << ": " << m.error().what();
    EXPECT_EQ(m->GameName, c.wantGameName) << c.name;
    EXPECT_EQ(m->Files.has_value(), c.wantFiles) << c.name;
  }
}

// An empty platform reads as windows, and a set one is returned as it is. Source kinds are matched
// exactly: "standalone" is launcherless, but "Standalone" is not, and the empty source is.
TEST(DomainKinds, PlatformOrDefaultAndLauncherless) {
  EXPECT_EQ(PlatformOrDefault(SnapshotManifest{}), "windows");
  EXPECT_EQ(PlatformOrDefault(SnapshotManifest{.Platform = "switch"}), "switch");
  EXPECT_EQ(PlatformOrDefault(SnapshotManifest{.Platform = "windows"}), "windows");
  for (const char* s : {"", "standalone", "pirate", "repack", "unknown"})
    EXPECT_TRUE(IsLauncherless(s)) << s;
  for (const char* s : {"steam", "gog", "minecraft", "Standalone"})
    EXPECT_FALSE(IsLauncherless(s)) << s;
}

}  // namespace
}  // namespace velmorant::domain

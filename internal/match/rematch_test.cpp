// The manifest picker's search, pinning another title to a game and the
// save locations added and removed by hand.
#include <gtest/gtest.h>

#include "internal/logging/log.h"
#include "internal/match/match_fixture.h"
#include "internal/platform/fs/fs.h"
#include "internal/util/ids.h"

namespace velmorant::match {
namespace {

// The titles stand out of alphabetical order, so a result in title order cannot simply follow the
// document. The last title is 67 bytes long, past the 50 at which the length stops lowering a
// score.
constexpr const char* kSearchManifest = R"(---
Celeste:
  files:
    <winAppData>/Celeste/Saves: {}
    <winAppData>/Celeste/Settings.ini: {}
  steam: {id: 504230}
Celeste Classic: {}
Dark Souls:
  steam: {id: 211420}
Souls Adjacent: {}
Zeta Beta: {}
Alpha Beta: {}
Beta Blocker Extended Deluxe Collection Of Very Long Titles Edition: {}
)";

// Runs the search against kSearchManifest unless a test opens another document.
class SearchTest : public MatchTest {
 protected:
  void SetUp() override { Open(kSearchManifest); }

  // Reduces the hits to their keys in the order returned, for tests that care only about ranking
  // and count.
  std::vector<std::string> Keys(std::string_view q, int limit) {
    std::vector<std::string> out;
    for (const auto& h : svc->SearchManifest(q, limit)) out.push_back(h.Key);
    return out;
  }
};

TEST_F(SearchTest, ScoresAndOrder) {
  // Exact title plus its token first; the longer title by substring plus token.
  auto hits = svc->SearchManifest("  celeste ", 40);
  // An assertion that stops the test, because the hits are indexed right after it.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0],
            (ManifestSearchResult{
                .Key = "Celeste", .Name = "Celeste", .SteamAppID = 504230, .FileCount = 2}));
  EXPECT_EQ(hits[1].Key, "Celeste Classic");
  // A title without a Steam entry reports 0, not an absent value; the JSON form is where it
  // disappears.
  EXPECT_EQ(hits[1].SteamAppID, 0);

  // Tokens in another order still match (30 each); "souls" alone in the
  // other title scores lower; equal scores go by title.
  EXPECT_EQ(Keys("souls dark", 40), (std::vector<std::string>{"Dark Souls", "Souls Adjacent"}));
  // Substring hits: the shorter title first (9 bytes: 241, 10 bytes: 240), a
  // title past 50 bytes counts as 50 (200).
  EXPECT_EQ(Keys("beta", 40),
            (std::vector<std::string>{"Zeta Beta", "Alpha Beta",
                                      "Beta Blocker Extended Deluxe Collection Of Very Long "
                                      "Titles Edition"}));
  // A repeated query token counts once: "beta beta" is no substring of any
  // title, so every hit scores 30 and the order is by title alone.
  EXPECT_EQ(Keys("beta beta", 40),
            (std::vector<std::string>{"Alpha Beta",
                                      "Beta Blocker Extended Deluxe Collection Of Very Long "
                                      "Titles Edition",
                                      "Zeta Beta"}));
  // "it" occurs inside "Titles" and "Edition", yet nothing is returned: a fragment of a longer
  // word does not make a hit.
  EXPECT_TRUE(svc->SearchManifest("nothing like it", 40).empty());
}

// A query that is empty or only whitespace selects all titles, sorted by title. The limit cuts
// after the sorting: "Alpha Beta" comes sixth in the manifest but first in a result of two.
TEST_F(SearchTest, EmptyQueryAndLimits) {
  const std::vector<std::string> all = {
      "Alpha Beta", "Beta Blocker Extended Deluxe Collection Of Very Long Titles Edition",
      "Celeste",    "Celeste Classic",
      "Dark Souls", "Souls Adjacent",
      "Zeta Beta"};
  EXPECT_EQ(Keys("", 40), all);
  EXPECT_EQ(Keys(" \t ", 40), all);
  EXPECT_EQ(Keys("", 2), (std::vector<std::string>{"Alpha Beta", all[1]}));
  EXPECT_EQ(Keys("", 1).size(), 1u);
}

// The accepted limits are 1 to 300. One past the end is not clamped to 300 but falls back to 30,
// just as zero and negative values do.
TEST_F(SearchTest, LimitOutsideRangeMeansThirty) {
  std::string doc = "---\n";
  // 320 titles exceed the largest accepted limit, so the limit and not the manifest decides each
  // count. Starting at 1000 keeps the numbers four digits wide, which makes title order the same
  // as numeric order.
  for (int i = 0; i < 320; ++i) doc += "Title " + std::to_string(1000 + i) + ": {}\n";
  // Replaces the manifest SetUp opened; with the old one still in place "Alpha Beta" would be the
  // first hit instead of "Title 1000".
  Open(doc);
  struct {
    int limit;
    size_t want;
  } cases[] = {{0, 30}, {-5, 30}, {301, 30}, {300, 300}, {1, 1}, {45, 45}};
  for (const auto& c : cases) {
    auto hits = svc->SearchManifest("", c.limit);
    ASSERT_EQ(hits.size(), c.want) << c.limit;
    EXPECT_EQ(hits.front().Key, "Title 1000") << c.limit;
  }
}

// Compares the exact text, so the order of the fields is fixed as well. Only a zero Steam id is
// left out: a zero file count is still written.
TEST_F(SearchTest, JsonLeavesOutZeroSteamID) {
  nlohmann::ordered_json j = svc->SearchManifest("celeste", 40);
  EXPECT_EQ(j.dump(), R"([{"key":"Celeste","name":"Celeste","steamAppId":504230,"fileCount":2},)"
                      R"({"key":"Celeste Classic","name":"Celeste Classic","fileCount":0}])");
}

// Each title has a folder of its own, so the path stored after a rematch tells which entry was
// used. Only "Moss Lantern" carries a Steam id, which lets the tests tell a replaced id from a
// kept one.
constexpr const char* kRematchManifest = R"(---
Moss Lantern:
  files:
    <winAppData>/Moss Lantern/Saves: {}
  steam: {id: 7001}
Moss Lantern Remastered:
  files:
    <winAppData>/MossRemaster: {}
Quiet Harbor:
  files:
    <winAppData>/QuietHarbor: {}
)";

// All three titles' folders hold a file from the start, so which of them becomes a location
// depends on the title matched and not on what exists.
class RematchTest : public MatchTest {
 protected:
  void SetUp() override {
    m.File(std::string(kRoaming) + R"(\Moss Lantern\Saves\slot.sav)", "moss");
    m.File(std::string(kRoaming) + R"(\MossRemaster\slot.sav)", "remaster");
    m.File(std::string(kRoaming) + R"(\QuietHarbor\q.sav)", "quiet");
    Open(kRematchManifest);
  }
  // Yields "?" when the read fails, since an empty string is what a game without a pin gives and
  // would pass for a real answer.
  std::string Pin(const std::string& id) {
    auto p = db->GetManifestOverride(id);
    EXPECT_TRUE(p);
    return p ? *p : "?";
  }
};

// The first rematch deletes the "ludusavi" row and keeps the "manual" one, although no folder was
// made for D:\mine: rows added by hand are not checked against the disk here.
TEST_F(RematchTest, PinsTitleRenamesAndRebuildsLocations) {
  domain::Game g = AddGame("Moss Lantern", 42);
  AddSave(g, R"(D:\old\ludusavi)", "ludusavi");
  AddSave(g, R"(D:\mine)", "manual");

  ASSERT_TRUE(svc->RematchGame(g.ID, "Moss Lantern Remastered"));
  EXPECT_EQ(Pin(g.ID), "Moss Lantern Remastered");
  domain::Game after = Game(g.ID);
  EXPECT_EQ(after.Name, "Moss Lantern Remastered");
  EXPECT_EQ(after.Slug, "moss-lantern-remastered");
  EXPECT_EQ(after.SteamAppID, 42);  // the title has no Steam id: kept
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\MossRemaster [ludusavi])",
                                      R"(D:\mine [manual])"}));

  // Pinned to a title with a Steam id: the game takes it.
  ASSERT_TRUE(svc->RematchGame(g.ID, "Quiet Harbor"));
  // Coming from "Quiet Harbor", which has no Steam id, the game still holds 42 at this point, so
  // 7001 can only come from this title's entry.
  ASSERT_TRUE(svc->RematchGame(g.ID, "Moss Lantern"));
  after = Game(g.ID);
  EXPECT_EQ(after.Name, "Moss Lantern");
  EXPECT_EQ(after.SteamAppID, 7001);
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\Moss Lantern\Saves [ludusavi])",
                                      R"(D:\mine [manual])"}));
}

// A location that holds snapshots is not rebuilt away: it stays with its
// backups beside what the new title finds.
TEST_F(RematchTest, KeepsLocationsThatHoldSnapshots) {
  domain::Game g = AddGame("Moss Lantern", 42);
  domain::SaveLocation backed = AddSave(g, R"(D:\old\backed)", "ludusavi");
  // The snapshot is the only thing that sets this location apart from D:\old\plain, which has the
  // same hint and is deleted.
  AddSnap(backed, "snap_1");
  AddSave(g, R"(D:\old\plain)", "ludusavi");

  ASSERT_TRUE(svc->RematchGame(g.ID, "Quiet Harbor"));
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\QuietHarbor [ludusavi])",
                                      R"(D:\old\backed [ludusavi])"}));
  auto snap = db->GetSnapshot("snap_1");
  ASSERT_TRUE(snap);
  // The location must survive under its old id, not be deleted and made anew, or the snapshot
  // would point at no row.
  EXPECT_EQ(snap->LocationID, backed.ID);
}

// With the title equal to the name, the rename and its write are skipped, but the pin, the
// clean-up and the matching still run. The stale row has the hint "pirate", showing that the
// clean-up is not limited to "ludusavi" rows.
TEST_F(RematchTest, SameNameStillPinsAndRematches) {
  domain::Game g = AddGame("Quiet Harbor");
  AddSave(g, R"(D:\stale)", "pirate");
  ASSERT_TRUE(svc->RematchGame(g.ID, "Quiet Harbor"));
  EXPECT_EQ(Pin(g.ID), "Quiet Harbor");
  EXPECT_EQ(Game(g.ID).Name, "Quiet Harbor");
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\QuietHarbor [ludusavi])"}));
}

// The name is taken from the title whether or not the manifest knows it; only the Steam id depends
// on finding an entry. The old location goes before matching, so a match that finds nothing leaves
// the game without any.
TEST_F(RematchTest, TitleOutsideManifestIsPinnedAndNameTaken) {
  domain::Game g = AddGame("Quiet Harbor");
  AddSave(g, R"(D:\stale)", "ludusavi");
  ASSERT_TRUE(svc->RematchGame(g.ID, "Not In Manifest"));
  EXPECT_EQ(Pin(g.ID), "Not In Manifest");
  EXPECT_EQ(Game(g.ID).Name, "Not In Manifest");
  // The pin finds no entry and the matcher finds nothing for the new name.
  EXPECT_TRUE(Saves(g.ID).empty());
}

TEST_F(RematchTest, ClearingThePinLetsTheMatcherChoose) {
  domain::Game g = AddGame("Quiet Harbor");
  ASSERT_TRUE(svc->RematchGame(g.ID, "Moss Lantern Remastered"));
  // An empty title clears the pin and skips the rename, so the name set by the call before is what
  // the matcher now works from.
  ASSERT_TRUE(svc->RematchGame(g.ID, ""));
  EXPECT_EQ(Pin(g.ID), "");
  // The name stays; the matcher picks its own entry for it again.
  EXPECT_EQ(Game(g.ID).Name, "Moss Lantern Remastered");
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\MossRemaster [ludusavi])"}));

  // A game without a pin: succeeds and matches.
  domain::Game other = AddGame("Moss Lantern");
  ASSERT_TRUE(svc->RematchGame(other.ID, ""));
  EXPECT_EQ(Saves(other.ID), (std::vector<std::string>{std::string(kRoaming) +
                                                       R"(\Moss Lantern\Saves [ludusavi])"}));
}

// The game is looked up before anything is written, so the failure leaves no pin behind. Reading
// the pin of an unknown game succeeds and gives an empty string.
TEST_F(RematchTest, UnknownGameChangesNothing) {
  Status s = svc->RematchGame("game_missing", "Quiet Harbor");
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), sqlite::ErrNotFound));
  EXPECT_EQ(s.error().message(), "not found");
  EXPECT_EQ(Pin("game_missing"), "");
}

// Both games would have the slug of "Quiet Harbor", so writing the renamed game fails. The pin is
// written before that and is not rolled back, while deleting locations and matching come after it,
// which is why D:\kept is still there.
TEST_F(RematchTest, RenameOntoTakenSlugFailsAfterThePin) {
  domain::Game taken = AddGame("Quiet Harbor");
  domain::Game g = AddGame("Moss Lantern");
  AddSave(g, R"(D:\kept)", "ludusavi");
  Status s = svc->RematchGame(g.ID, "Quiet Harbor");
  ASSERT_FALSE(s);
  // The pin stays as far as the rematch got; nothing after the failed write ran.
  EXPECT_EQ(Pin(g.ID), "Quiet Harbor");
  EXPECT_EQ(Game(g.ID).Name, "Moss Lantern");
  EXPECT_EQ(Saves(g.ID), (std::vector<std::string>{R"(D:\kept [ludusavi])"}));
  (void)taken;
}

TEST_F(RematchTest, TitlesWithoutSlugLettersGetTheirOwnSlugs) {
  // Cyrillic titles leave nothing for a plain slug; each renamed game still
  // gets a slug of its own, so the second rename does not collide.
  domain::Game a = AddGame("Moss Lantern");
  domain::Game b = AddGame("Quiet Harbor");
  ASSERT_TRUE(svc->RematchGame(a.ID, "Сталкер"));
  ASSERT_TRUE(svc->RematchGame(b.ID, "Метро"));
  EXPECT_EQ(Game(a.ID).Slug, util::TitleSlug("Сталкер"));
  EXPECT_EQ(Game(b.ID).Name, "Метро");
  EXPECT_NE(Game(a.ID).Slug, Game(b.ID).Slug);
}

// Opens an empty manifest, so the locations the tests count come from their own calls and not from
// a matched title.
class ManualSaveTest : public MatchTest {
 protected:
  void SetUp() override { Open(""); }
};

TEST_F(ManualSaveTest, FolderFileAndEmptyFolder) {
  domain::Game g = AddGame("Moss Lantern");
  // The totals take in subfolders: 4 + 2 = 6 bytes in two files, and the newest time, 1700000500,
  // is that of the nested b.sav.
  m.File(R"(D:\saves\moss\a.sav)", "aaaa").File(R"(D:\saves\moss\sub\b.sav)", "bb");
  m.ModTime(R"(D:\saves\moss\a.sav)", 1700000000).ModTime(R"(D:\saves\moss\sub\b.sav)", 1700000500);
  m.File(R"(D:\saves\single.dat)", "123456").ModTime(R"(D:\saves\single.dat)", 1600000000);
  m.Dir(R"(D:\saves\empty)");

  // The capture has to exist before the call whose log line is checked below.
  logging::Capture logs;
  auto dir = svc->AddManualSaveLocation(g.ID, R"(D:\saves\moss)");
  ASSERT_TRUE(dir) << dir.error().what();
  EXPECT_EQ(*dir, (domain::SaveLocation{.ID = util::SaveLocationID(g.ID, R"(D:\saves\moss)"),
                                        .GameID = g.ID,
                                        .Path = R"(D:\saves\moss)",
                                        .Kind = classifySaveKind(R"(D:\saves\moss)"),
                                        .SourceHint = "manual",
                                        .SizeBytes = 6,
                                        .FileCount = 2,
                                        .Mtime = 1700000500,
                                        .WatchEnabled = true}));
  auto stored = db->GetSaveLocation(dir->ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *dir);
  EXPECT_TRUE(logs.Has("manual save location added"));

  // A single file skips the folder walk: its own size and time are used, with a count of 1.
  auto file = svc->AddManualSaveLocation(g.ID, R"(D:\saves\single.dat)");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->SizeBytes, 6);
  EXPECT_EQ(file->FileCount, 1);
  EXPECT_EQ(file->Mtime, 1600000000);

  // An empty folder is accepted when added by hand, whereas the reverse scan passes over a path
  // without files.
  auto empty = svc->AddManualSaveLocation(g.ID, R"(D:\saves\empty)");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FileCount, 0);
  EXPECT_EQ(Saves(g.ID).size(), 3u);
}

// A path that differs only in case leads to the same location id, so the call overwrites the
// existing row instead of adding a second one.
TEST_F(ManualSaveTest, SamePathInOtherCaseUpdatesTheLocation) {
  domain::Game g = AddGame("Moss Lantern");
  m.File(R"(D:\saves\moss\a.sav)", "aaaa");
  domain::SaveLocation old = AddSave(g, R"(D:\saves\moss)", "ludusavi");
  // Turns watching off in the stored row first, so that finding it on afterwards proves the manual
  // add wrote it.
  ASSERT_TRUE(db->UpsertSaveLocation([&] {
    domain::SaveLocation l = old;
    l.WatchEnabled = false;
    return l;
  }()));
  m.File(R"(D:\saves\moss\b.sav)", "bbbbbb");

  auto loc = svc->AddManualSaveLocation(g.ID, R"(d:\SAVES\Moss)");
  ASSERT_TRUE(loc) << loc.error().what();
  EXPECT_EQ(loc->ID, old.ID);
  auto locs = db->ListSaveLocations(g.ID);
  ASSERT_TRUE(locs);
  ASSERT_EQ(locs->size(), 1u);
  EXPECT_EQ((*locs)[0].SourceHint, "manual");
  EXPECT_TRUE((*locs)[0].WatchEnabled);
  // Measured afresh from the folder: 4 bytes in a.sav and 6 in b.sav, added since the row was
  // made.
  EXPECT_EQ((*locs)[0].SizeBytes, 10);
  EXPECT_EQ((*locs)[0].FileCount, 2);
}

// Each call has just one thing wrong: the first an unknown game with an existing folder, the
// second a known game with a missing path.
TEST_F(ManualSaveTest, FailuresStoreNothing) {
  domain::Game g = AddGame("Moss Lantern");
  m.Dir(R"(D:\saves\there)");
  auto unknown = svc->AddManualSaveLocation("game_missing", R"(D:\saves\there)");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), sqlite::ErrNotFound));

  auto missing = svc->AddManualSaveLocation(g.ID, R"(D:\saves\nowhere)");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message().empty());
  EXPECT_TRUE(Saves(g.ID).empty());
}

// Removing a location deletes its row and leaves the files on disk alone. An id that matches no
// row is a success too, so removing the same location twice does no harm.
TEST_F(ManualSaveTest, RemoveDeletesRowKeepsFolder) {
  domain::Game g = AddGame("Moss Lantern");
  m.File(R"(D:\saves\moss\a.sav)", "aaaa");
  auto loc = svc->AddManualSaveLocation(g.ID, R"(D:\saves\moss)");
  ASSERT_TRUE(loc);
  ASSERT_TRUE(svc->RemoveSaveLocation(loc->ID));
  EXPECT_TRUE(Saves(g.ID).empty());
  EXPECT_TRUE(fs::IsDirectory(R"(D:\saves\moss)"));
  EXPECT_TRUE(svc->RemoveSaveLocation("sav_unknown"));
}

}  // namespace
}  // namespace velmorant::match

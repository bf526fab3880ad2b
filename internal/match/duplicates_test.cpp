/*
 * Checks that games sharing a Steam AppID become one game and that save locations nested inside
 * another of the same game are thinned out. Each test seeds rows through the fixture's Add
 * helpers, calls one service pass directly, then reads the database back. Rows must be in place
 * before the pass runs, and log capture must begin before it too.
 */
#include <gtest/gtest.h>

#include "internal/logging/log.h"
#include "internal/match/match_fixture.h"

namespace velmorant::match {
namespace {

class DuplicatesTest : public MatchTest {
 protected:
  // The manifest's single title carries Steam id 400, so only the case with that AppID can take
  // its name from the manifest.
  void SetUp() override { Open("---\nCanon Title:\n  steam:\n    id: 400\n"); }

  // Keeps the order Games() gives, so comparing with a sorted list also checks that order.
  std::vector<std::string> GameNames() {
    std::vector<std::string> out;
    for (const auto& g : Games()) out.push_back(g.Name);
    return out;
  }
};

TEST_F(DuplicatesTest, WinnerRules) {
  struct Member {
    const char* name;
    int installs;
  };
  // One rule decides each case: two installations beat one although "Alpha Two" is longer; with
  // equal counts the longer name wins; "Ab Cd" beats "Ef Gh" at equal length despite being added
  // later; the manifest title replaces both names.
  struct {
    int64_t appID;
    std::vector<Member> games;
    const char* winner;  // name after the merge
  } cases[] = {
      {100, {{"Alpha Two", 1}, {"Alpha", 2}}, "Alpha"},
      {200, {{"HalfLife2", 0}, {"Half Life 2", 0}}, "Half Life 2"},
      {300, {{"Portal", 1}, {"Portal Stories", 1}}, "Portal Stories"},
      {500, {{"Ef Gh", 0}, {"Ab Cd", 0}}, "Ab Cd"},
      {400, {{"Foo", 0}, {"Foo Bar", 0}}, "Canon Title"},
  };
  std::vector<std::string> want = {"Lone"};
  AddGame("Lone");  // Steam id 0: never merged
  AddGame("Lone Twin");
  want.push_back("Lone Twin");
  for (const auto& c : cases) {
    for (const auto& mbr : c.games) {
      domain::Game g = AddGame(mbr.name, c.appID);
      // The index keeps the roots of one game distinct, so each counts as its own installation.
      for (int i = 0; i < mbr.installs; ++i) AddInstall(g, "D:\\" + g.Slug + std::to_string(i));
    }
    want.push_back(c.winner);
  }
  logging::Capture logs;
  svc->mergeDuplicatesBySteamAppID();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(GameNames(), want);
  EXPECT_TRUE(logs.Has("merging duplicate games by Steam AppID"));
}

TEST_F(DuplicatesTest, LoserRowsMoveToWinner) {
  domain::Game w = AddGame("Winner Game", 600);
  domain::Game l = AddGame("Loser", 600);
  for (const char* r : {R"(D:\W1)", R"(D:\W2)", R"(D:\Shared)"}) AddInstall(w, r);
  // Both games have this root, so five installations must end as four, with D:\Shared listed once.
  AddInstall(l, R"(D:\Shared)");
  AddInstall(l, R"(D:\L2)");
  AddSave(w, R"(C:\Saves\W)", "ludusavi");
  domain::SaveLocation own = AddSave(l, R"(C:\Saves\L)", "ludusavi");
  domain::SaveLocation nested = AddSave(l, R"(C:\Saves\W\Profile)");
  AddSnap(own, "snap_1");
  AddSnap(own, "snap_2");
  AddSnap(nested, "snap_3");

  svc->mergeDuplicatesBySteamAppID();
  EXPECT_FALSE(db->GetGame(l.ID));
  // The nested location holds a snapshot: it stays beside the folder around it.
  EXPECT_EQ(Saves(w.ID),
            (std::vector<std::string>{R"(C:\Saves\L [ludusavi])", R"(C:\Saves\W [ludusavi])",
                                      R"(C:\Saves\W\Profile [manual])"}));
  auto snaps = db->ListSnapshots(w.ID);
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 3u);
  // Location IDs derive from game ID and path, so a moved location gets a new ID and its snapshots
  // must point to that one.
  for (const auto& s : *snaps)
    EXPECT_EQ(s.LocationID, util::SaveLocationID(w.ID, s.ID == "snap_3" ? R"(C:\Saves\W\Profile)"
                                                                        : R"(C:\Saves\L)"));
  std::vector<std::string> roots;
  auto insts = db->ListInstallations(w.ID);
  ASSERT_TRUE(insts);
  for (const auto& i : *insts) roots.push_back(i.RootPath);
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{R"(D:\L2)", R"(D:\Shared)", R"(D:\W1)", R"(D:\W2)"}));
}

// A merge whose copy cannot be written leaves the loser whole: nothing of
// it is deleted, its snapshot rows stay where they were.
TEST_F(DuplicatesTest, FailedMergeRollsBack) {
  domain::Game w = AddGame("Winner Game", 700);
  AddInstall(w, R"(D:\W)");
  domain::Game l = AddGame("Loser", 700);
  // The winner already holds this path under an ID not derived from it, so the loser's location
  // for the same path cannot be copied across.
  domain::SaveLocation taken{.ID = "sav_other",
                             .GameID = w.ID,
                             .Path = R"(C:\Saves\X)",
                             .Kind = "custom",
                             .WatchEnabled = true};
  ASSERT_TRUE(db->UpsertSaveLocation(taken));
  domain::SaveLocation loc = AddSave(l, R"(C:\Saves\X)");
  AddSnap(loc, "snap_1");

  logging::Capture logs;
  svc->mergeDuplicatesBySteamAppID();
  EXPECT_TRUE(logs.Has("merge duplicate game"));
  EXPECT_TRUE(db->GetGame(l.ID));
  auto snap = db->GetSnapshot("snap_1");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->GameID, l.ID);
  // The old location ID shows that the snapshot was not left half moved.
  EXPECT_EQ(snap->LocationID, loc.ID);
}

TEST_F(DuplicatesTest, NestedLocationsOfOneGame) {
  domain::Game g = AddGame("Game");
  domain::Game other = AddGame("Other");
  AddSave(g, R"(C:\Saves\Game)", "ludusavi");
  domain::SaveLocation inner = AddSave(g, R"(C:\Saves\Game\Profile1)", "manual");
  AddSnap(inner, "snap_1");
  // Lies inside C:\Saves\Game and has no snapshot, so this is the one row the pass removes.
  AddSave(g, R"(C:\Saves\Game\Profile2)", "reverse");
  AddSave(g, R"(C:\Keep)", "ludusavi");
  // Names the same folder as C:\Keep but for case and the trailing slash; equal folders are not
  // nested, so both rows stay.
  AddSave(g, R"(c:\keep\)", "goldberg");
  // Lies inside the first game's folder but belongs to another game, so it must survive.
  AddSave(other, R"(C:\Saves\Game\Other)", "ludusavi");

  svc->dedupSaveLocationsPerGame();
  // A nested location goes unless it holds snapshots: those stay with it.
  EXPECT_EQ(Saves(g.ID), (std::vector<std::string>{
                             R"(C:\Keep [ludusavi])", R"(C:\Saves\Game [ludusavi])",
                             R"(C:\Saves\Game\Profile1 [manual])", R"(c:\keep\ [goldberg])"}));
  auto snap = db->GetSnapshot("snap_1");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->LocationID, inner.ID);
  EXPECT_EQ(Saves(other.ID), (std::vector<std::string>{R"(C:\Saves\Game\Other [ludusavi])"}));
}

}  // namespace
}  // namespace velmorant::match

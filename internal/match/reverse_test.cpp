// The reverse scan over a temporary machine, a real database file and small
// manifests given as text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/match/match_fixture.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/testing/launcher_fixtures.h"

namespace velmorant::match {
namespace {

using nlohmann::json;

constexpr const char* kManifest = R"(---
Amber Game:
  files:
    <winAppData>/Amber/saves: {}
  steam: {id: 111}
Amber Game - Gold:
  alias: Amber Game
Big Game:
  files:
    <winLocalAppData>/Big: {}
Empty Game:
  files:
    <winAppData>/Empty: {}
Base Game:
  files:
    <base>/Saves: {}
    <root>/x: {}
    /home/me/.base: {}
    ~/.base: {}
No Files Game: {}
Known Steam:
  files:
    <winDocuments>/KS/*.dat: {}
  steam: {id: 222}
Claimed Game:
  files:
    <winAppData>/Claimed: {}
Edge Game:
  files:
    <winLocalAppData>/Edge: {}
Pair Game:
  files:
    <winAppData>/Pair Studio/Pair/saves: {}
    <winAppData>/Pair Studio/Pair/config: {}
)";

class ReverseScanTest : public MatchTest {};

TEST_F(ReverseScanTest, StoresNewSavePathsOnceAndCountsEveryTitle) {
  m.File(std::string(kRoaming) + R"(\Amber\saves\slot1.sav)", "amber");
  m.File(std::string(kRoaming) + R"(\Amber - Gold\x.sav)", "alias paths are never looked at");
  m.SparseFile(std::string(kLocal) + R"(\Big\huge.bin)", 2'147'483'649ull);
  m.Dir(std::string(kRoaming) + R"(\Empty)");
  m.File(std::string(kDocuments) + R"(\KS\one.dat)", "1");
  m.File(std::string(kRoaming) + R"(\Claimed\c.sav)", "c");
  m.SparseFile(std::string(kLocal) + R"(\Edge\exactly2GiB.bin)", 2'147'483'648ull);
  m.File(std::string(kRoaming) + R"(\Pair Studio\Pair\saves\s.sav)", "s");
  m.File(std::string(kRoaming) + R"(\Pair Studio\Pair\config\c.ini)", "c");
  Open(kManifest);
  domain::Game other = AddGame("Other Name", 222);
  domain::Game owner = AddGame("Owner");
  AddSave(owner, std::string(kRoaming) + R"(\claimed\)");  // same key, other spelling

  auto first = svc->ReverseScan(Context::Background(), Emitter());
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ(*first, (ReverseScanResult{.EntriesChecked = 9,
                                       .EntriesMatched = 6,
                                       .NewGamesCreated = 5,
                                       .NewLocationsAdded = 4,
                                       .DurationMS = first->DurationMS}));

  const std::string amberID = util::GameID("amber-game", "Amber Game");
  domain::Game amber = Game(amberID);
  EXPECT_EQ(amber.Name, "Amber Game");
  EXPECT_EQ(amber.Slug, "amber-game");
  EXPECT_EQ(amber.SteamAppID, 111);
  auto locs = db->ListSaveLocations(amberID);
  ASSERT_TRUE(locs);
  ASSERT_EQ(locs->size(), 1u);
  EXPECT_EQ((*locs)[0].Path, std::string(kRoaming) + R"(\Amber\saves)");
  EXPECT_EQ((*locs)[0].SourceHint, "reverse");
  EXPECT_EQ((*locs)[0].Kind, "appDataRoaming");
  EXPECT_EQ((*locs)[0].FileCount, 1);
  EXPECT_EQ((*locs)[0].SizeBytes, 5);
  EXPECT_TRUE((*locs)[0].WatchEnabled);

  // A game found by Steam id keeps its own name; a pattern's lone file is
  // stored by its folder, as matching the game to the title stores it; too
  // big and empty folders give a game but no location.
  EXPECT_EQ(Saves(other.ID),
            (std::vector<std::string>{std::string(kDocuments) + R"(\KS [reverse])"}));
  EXPECT_EQ(Game(other.ID).Name, "Other Name");
  // Its row has the id of the game's own path, as any row of that game.
  EXPECT_TRUE(
      db->GetSaveLocation(util::SaveLocationID(other.ID, std::string(kDocuments) + R"(\KS)"))
          .has_value());
  EXPECT_TRUE(Saves(util::GameID("big-game", "Big Game")).empty());
  EXPECT_TRUE(Saves(util::GameID("empty-game", "Empty Game")).empty());
  EXPECT_EQ(
      Saves(util::GameID("edge-game", "Edge Game")),
      (std::vector<std::string>{std::string(kLocal) + R"(\Edge [reverse])"}));  // 2 GiB is allowed
  // Two folders side by side under one namespace are stored as their parent.
  EXPECT_EQ(Saves(util::GameID("pair-game", "Pair Game")),
            (std::vector<std::string>{std::string(kRoaming) + R"(\Pair Studio\Pair [reverse])"}));
  EXPECT_EQ(Games().size(), 7u);

  ASSERT_EQ(events.Names(), (std::vector<std::string>{"reverse:done"}));
  nlohmann::ordered_json want = *first;
  EXPECT_EQ(json(events.Payloads("reverse:done")[0]), json(want));

  // The second run finds everything stored; the big and empty folders, and
  // the pair stored as its parent, still count as matched but nothing is
  // created or added.
  auto second = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            (ReverseScanResult{
                .EntriesChecked = 9, .EntriesMatched = 3, .DurationMS = second->DurationMS}));
  EXPECT_EQ(Games().size(), 7u);
  EXPECT_EQ(events.Count("reverse:done"), 1u);  // no emit function, no event
}

// A title whose alias names no title of the manifest is no alias: it is
// walked with its own paths and counted; one whose alias leads to a title
// (through another alias as well) is neither.
TEST_F(ReverseScanTest, AnAliasOfAMissingTitleIsWalkedAsItsOwn) {
  m.File(std::string(kRoaming) + R"(\Lost\slot.sav)", "lost");
  m.File(std::string(kRoaming) + R"(\Kept\slot.sav)", "kept");
  m.File(std::string(kRoaming) + R"(\Chained\slot.sav)", "never looked at");
  Open(R"(---
Lost Edition:
  alias: Nowhere Game
  files:
    <winAppData>/Lost: {}
Kept Game:
  files:
    <winAppData>/Kept: {}
Kept Game - Gold:
  alias: Kept Game Deluxe
  files:
    <winAppData>/Chained: {}
Kept Game Deluxe:
  alias: Kept Game
)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(*r, (ReverseScanResult{.EntriesChecked = 2,
                                   .EntriesMatched = 2,
                                   .NewGamesCreated = 2,
                                   .NewLocationsAdded = 2,
                                   .DurationMS = r->DurationMS}));
  EXPECT_EQ(SavesByName(), (std::map<std::string, std::vector<std::string>>{
                               {"Kept Game", {std::string(kRoaming) + R"(\Kept [reverse])"}},
                               {"Lost Edition", {std::string(kRoaming) + R"(\Lost [reverse])"}}}));
}

// Saves the game already holds through one of its folders: nothing stored
// that the de-duplication would delete again, nothing reported as new.
TEST_F(ReverseScanTest, APathInsideOneOfTheGamesFoldersIsNeitherStoredNorCounted) {
  m.File(std::string(kRoaming) + R"(\Nest\profile\p.sav)", "p");
  Open(R"(---
Nest Game:
  files:
    <winAppData>/Nest/profile: {}
  steam: {id: 333}
)");
  domain::Game nest = AddGame("Nest", 333);
  AddSave(nest, std::string(kRoaming) + R"(\Nest)");
  for (int run = 1; run <= 2; ++run) {
    auto r = svc->ReverseScan(Context::Background(), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->NewLocationsAdded, 0);
    EXPECT_EQ(r->NewGamesCreated, 0);
    EXPECT_EQ(Saves(nest.ID).size(), 1u);
  }
}

// A path that is claimed by another game or too large is skipped on its
// own: the title's other paths, which come after it, are still stored.
TEST_F(ReverseScanTest, AClaimedOrOverSizePathSkipsOnlyItself) {
  m.File(std::string(kRoaming) + R"(\SplitClaimed\c.sav)", "c");
  m.File(std::string(kLocal) + R"(\SplitNew\n.sav)", "n");
  m.SparseFile(std::string(kRoaming) + R"(\BigFirst\huge.bin)", 2'147'483'649ull);
  m.File(std::string(kLocal) + R"(\SmallAfter\s.sav)", "s");
  Open(R"(---
Split Game:
  files:
    <winAppData>/SplitClaimed: {}
    <winLocalAppData>/SplitNew: {}
Heavy Game:
  files:
    <winAppData>/BigFirst: {}
    <winLocalAppData>/SmallAfter: {}
)");
  domain::Game owner = AddGame("Owner");
  AddSave(owner, std::string(kRoaming) + R"(\SplitClaimed)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->NewLocationsAdded, 2);
  EXPECT_EQ(Saves(util::GameID("split-game", "Split Game")),
            (std::vector<std::string>{std::string(kLocal) + R"(\SplitNew [reverse])"}));
  EXPECT_EQ(Saves(util::GameID("heavy-game", "Heavy Game")),
            (std::vector<std::string>{std::string(kLocal) + R"(\SmallAfter [reverse])"}));
  EXPECT_EQ(Saves(owner.ID).size(), 1u);
}

// Folder listings are read afresh by each run: a save folder made between two
// runs, in a folder the first run listed, is found by the second.
TEST_F(ReverseScanTest, AFolderMadeBetweenRunsIsFoundByTheNext) {
  m.File(std::string(kRoaming) + R"(\Early\e.sav)", "e");
  Open(R"(---
Early Game:
  files:
    <winAppData>/Early: {}
Late Game:
  files:
    <winAppData>/Late Studio/Late: {}
)");
  auto first = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->NewGamesCreated, 1);
  m.File(std::string(kRoaming) + R"(\Late Studio\Late\l.sav)", "l");
  auto second = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->NewGamesCreated, 1);
  EXPECT_EQ(Saves(util::GameID("late-game", "Late Game")),
            (std::vector<std::string>{std::string(kRoaming) + R"(\Late Studio\Late [reverse])"}));
}

// Claims grow while the pass runs: a path stored for one title is not new for
// a later title that reaches it too, while that title's other new path is.
TEST_F(ReverseScanTest, APathStoredForOneTitleIsNotNewForALaterOne) {
  m.File(std::string(kRoaming) + R"(\Shared\s.sav)", "s");
  m.File(std::string(kLocal) + R"(\Own\o.sav)", "o");
  Open(R"(---
First Game:
  files:
    <winAppData>/Shared: {}
Second Game:
  files:
    <winAppData>/Shared: {}
Third Game:
  files:
    <winAppData>/Shared: {}
    <winLocalAppData>/Own: {}
)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(*r, (ReverseScanResult{.EntriesChecked = 3,
                                   .EntriesMatched = 2,
                                   .NewGamesCreated = 2,
                                   .NewLocationsAdded = 2,
                                   .DurationMS = r->DurationMS}));
  EXPECT_EQ(Saves(util::GameID("first-game", "First Game")),
            (std::vector<std::string>{std::string(kRoaming) + R"(\Shared [reverse])"}));
  EXPECT_EQ(Saves(util::GameID("third-game", "Third Game")),
            (std::vector<std::string>{std::string(kLocal) + R"(\Own [reverse])"}));
  EXPECT_EQ(Games().size(), 2u);
}

// A run that finds nothing new still removes the locations a game holds
// inside another of its own.
TEST_F(ReverseScanTest, NestedLocationsGoEvenWhenNothingIsNew) {
  m.File(std::string(kRoaming) + R"(\Outer\Inner\i.sav)", "i");
  Open(R"(---
Outer Game:
  files:
    <winAppData>/Outer: {}
)");
  domain::Game g = AddGame("Outer Game");
  AddSave(g, std::string(kRoaming) + R"(\Outer)");
  AddSave(g, std::string(kRoaming) + R"(\Outer\Inner)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->EntriesMatched, 0);
  EXPECT_EQ(Saves(g.ID).size(), 1u);
  EXPECT_EQ(db->ListSaveLocations(g.ID)->at(0).Path, std::string(kRoaming) + R"(\Outer)");
}

// A folder stored around a location the game held before the run: the
// inner location goes, as the de-duplication of every scan removes it.
TEST_F(ReverseScanTest, AFolderStoredAroundAGamesLocationTakesItsPlace) {
  m.File(std::string(kRoaming) + R"(\Around\top.sav)", "t");
  m.File(std::string(kRoaming) + R"(\Around\Inner\i.sav)", "i");
  Open(R"(---
Around Game:
  files:
    <winAppData>/Around: {}
  steam: {id: 444}
)");
  domain::Game g = AddGame("Around", 444);
  AddSave(g, std::string(kRoaming) + R"(\Around\Inner)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->NewLocationsAdded, 1);
  EXPECT_EQ(Saves(g.ID),
            (std::vector<std::string>{std::string(kRoaming) + R"(\Around [reverse])"}));
}

// A game renamed since a run made it from a title still has the title's id:
// the title's paths are stored against that game's locations, so one inside
// a folder the game holds is not stored again.
TEST_F(ReverseScanTest, ARenamedGameWithTheTitlesIdKeepsItsLocations) {
  m.File(std::string(kRoaming) + R"(\Kept\sub\s.sav)", "s");
  Open(R"(---
Kept Title:
  files:
    <winAppData>/Kept/sub: {}
)");
  domain::Game g{
      .ID = util::GameID("kept-title", "Kept Title"), .Name = "Renamed", .Slug = "renamed"};
  ASSERT_TRUE(db->UpsertGame(g));
  AddSave(g, std::string(kRoaming) + R"(\Kept)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->NewLocationsAdded, 0);
  EXPECT_EQ(Saves(g.ID), (std::vector<std::string>{std::string(kRoaming) + R"(\Kept [manual])"}));
}

// The walk runs ahead of the titles counted; a title with new paths after
// the point where the run was cancelled gets nothing stored.
TEST_F(ReverseScanTest, ATitleFoundAfterTheCancellationIsNotStored) {
  m.File(std::string(kRoaming) + R"(\Late\l.sav)", "l");
  std::string doc = "---\n";
  for (int i = 0; i < 700; ++i) doc += "Title " + std::to_string(i) + ": {}\n";
  doc += "Late Game:\n  files:\n    <winAppData>/Late: {}\n";
  Open(doc);
  Context::Cancellable mid = Context::Background().WithCancel();
  auto cancelling = [&](std::string_view n, const nlohmann::json& p) {
    events.Emit(n, p);
    if (n == "reverse:progress") mid.cancel();
  };
  auto partial = svc->ReverseScan(mid.ctx, cancelling);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->EntriesChecked, 500);
  EXPECT_EQ(partial->NewGamesCreated, 0);
  EXPECT_TRUE(Games().empty());

  auto full = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->NewGamesCreated, 1);
}

TEST_F(ReverseScanTest, ProgressEveryFiveHundredTitlesCancellationAndListFailure) {
  std::string doc = "---\n";
  for (int i = 0; i < 1499; ++i) doc += "Title " + std::to_string(i) + ": {}\n";
  for (int i = 0; i < 20; ++i) doc += "Alias " + std::to_string(i) + ":\n  alias: Title 1\n";
  Open(doc);

  auto r = svc->ReverseScan(Context::Background(), Emitter());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->EntriesChecked, 1499);
  EXPECT_EQ(events.Names(),
            (std::vector<std::string>{"reverse:progress", "reverse:progress", "reverse:done"}));
  auto progress = events.Payloads("reverse:progress");
  EXPECT_EQ(json(progress[0]), (json{{"checked", 500}, {"matched", 0}, {"created", 0}}));
  EXPECT_EQ(json(progress[1]), (json{{"checked", 1000}, {"matched", 0}, {"created", 0}}));

  events.Clear();
  Context::Cancellable c = Context::Background().WithCancel();
  c.cancel();
  auto cancelled = svc->ReverseScan(c.ctx, Emitter());
  ASSERT_TRUE(cancelled);  // not an error: the counts reached so far
  EXPECT_EQ(cancelled->EntriesChecked, 0);
  EXPECT_EQ(events.Names(), (std::vector<std::string>{"reverse:done"}));

  // Cancelled while running (at the first progress report): the walk stops
  // before the next title and the counts reached are reported, not an error.
  events.Clear();
  Context::Cancellable mid = Context::Background().WithCancel();
  auto cancelling = [&](std::string_view n, const nlohmann::json& p) {
    events.Emit(n, p);
    if (n == "reverse:progress") mid.cancel();
  };
  auto partial = svc->ReverseScan(mid.ctx, cancelling);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->EntriesChecked, 500);
  EXPECT_EQ(events.Names(), (std::vector<std::string>{"reverse:progress", "reverse:done"}));
  EXPECT_EQ(json(events.Payloads("reverse:done")[0])["entriesChecked"], 500);

  events.Clear();
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(svc->ReverseScan(Context::Background(), Emitter()));
  EXPECT_TRUE(events.Names().empty());
}

// A prefix Steam left behind when its game was uninstalled (compatdata\<id>
// without an appmanifest) still holds that title's saves: they go to the
// title its Steam id names, never to another title of the same save path.
TEST_F(ReverseScanTest, ALeftoverProtonPrefixsSaveGoesToTheTitleOfItsSteamID) {
  m.Drive('d');
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib = R"(D:\Steam Library)";
  testing::NativeSteamClient(m, native, {native, lib});
  testing::ProtonPrefix(m, lib, "429620");
  const std::string low = winpath::Join(lib, "steamapps", "compatdata", "429620", "pfx", "drive_c",
                                        "users", "steamuser", "AppData", "LocalLow");
  m.File(low + R"(\Studio\Tide\slot.sav)", "t");
  Open(R"(---
Tide Keeper:
  files:
    <winLocalAppDataLow>/Studio/Tide: {}
  steam: {id: 429620}
Other Tide:
  files:
    <winLocalAppDataLow>/Studio/Tide: {}
  steam: {id: 429621}
)");
  auto r = svc->ReverseScan(Context::Background(), nullptr);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->NewGamesCreated, 1);
  EXPECT_EQ(Saves(util::GameID("tide-keeper", "Tide Keeper")),
            (std::vector<std::string>{low + R"(\Studio\Tide [reverse])"}));
}

}  // namespace
}  // namespace velmorant::match

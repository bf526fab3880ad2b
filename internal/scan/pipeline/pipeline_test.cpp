// The launcher and drive pass over a real database file and a temporary
// machine, with scripted launcher scanners where a case needs exact items.
#include "internal/scan/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"
#include "internal/util/ids.h"

namespace velmorant::pipeline {
namespace {

using launchers::ScanItem;

// Checks the merge and grouping rules on hand-made items, then whole runs against a database file.
// Item builds the input, ScriptedScanner hands it to the pipeline in place of a real launcher, and
// Scanners wraps rows of such scanners in run order. The PipelineRun fixture holds the machine,
// the store and the recorded events. RunWith makes a new Pipeline for each call over the same
// store, so a second run in a test sees what the first one wrote.
ScanItem Item(std::string source, std::string name, std::string root, int64_t steam = 0) {
  ScanItem it;
  it.Source = std::move(source);
  it.Name = std::move(name);
  it.RootPath = std::move(root);
  it.SteamAppID = steam;
  // The root must be set before this line and the path before the id, as each is derived from the
  // one above. The file need not exist, because scripted scanners don't touch the disk.
  it.ExePath = it.RootPath + "\\game.exe";
  it.InstallID = util::InstallationID(it.ExePath);
  return it;
}

// Returns a copy of its prepared items, or an error when fail is set, in which case the items are
// ignored. The context and machine are not consulted, so cancellation has to be noticed by the
// pipeline itself.
class ScriptedScanner final : public launchers::Scanner {
 public:
  ScriptedScanner(std::string name, std::vector<ScanItem> items, bool fail = false)
      : name_(std::move(name)), items_(std::move(items)), fail_(fail) {}
  std::string Name() const override { return name_; }
  velmorant::Result<std::vector<ScanItem>> Scan(const Context&, const platform::Machine&) override {
    if (fail_) return Fail(Error("registry unreadable"));
    return items_;
  }

 private:
  std::string name_;
  std::vector<ScanItem> items_;
  bool fail_;
};

std::vector<std::unique_ptr<launchers::Scanner>> Scanners(
    std::vector<std::pair<std::string, std::vector<ScanItem>>> rows) {
  // The vector is filled by push_back because a braced list can only copy its elements, and
  // unique_ptr can't be copied.
  std::vector<std::unique_ptr<launchers::Scanner>> out;
  for (auto& [name, items] : rows) out.push_back(std::make_unique<ScriptedScanner>(name, items));
  return out;
}

TEST(MergeRules, OneItemPerFolderTakesTheBestSourceAndCompletesIt) {
  ScanItem ea = Item("ea", "Foo", R"(D:\Games\Foo)");
  // The same folder as ea's, in other letter case and with a trailing backslash, so the two meet
  // only if the key is normalized.
  ScanItem ubi = Item("ubisoft", "Foo Ubi", R"(d:\games\FOO\)");
  ubi.SourceAppID = "635";
  ubi.LaunchURI = "uplay://launch/635/0";
  ScanItem bnet = Item("battlenet", "Bar", R"(D:\Bar)");
  ScanItem ubi2 = Item("ubisoft", "Bar Ubi", R"(D:\Bar)");
  ScanItem gog = Item("gog", "Baz GOG", R"(D:\Baz)");
  ScanItem steam = Item("steam", "Baz", R"(D:\Baz)", 620);

  auto out = dedupByRootPath({ea, ubi, bnet, ubi2, gog, steam});
  ASSERT_EQ(out.size(), 3u);
  // EA wins the folder but has no client id or launch URI, so both are taken from the losing
  // Ubisoft item.
  EXPECT_EQ(out[0].Source, "ea");  // 7 beats 6
  EXPECT_EQ(out[0].SourceAppID, "635");
  EXPECT_EQ(out[0].LaunchURI, "uplay://launch/635/0");
  EXPECT_EQ(out[1].Source, "battlenet");  // a tie keeps the earlier item
  // Steam arrives after GOG and still replaces it, since 10 is greater than 9.
  EXPECT_EQ(out[2].Source, "steam");
  EXPECT_EQ(out[2].SteamAppID, 620);
}

TEST(MergeRules, GroupingKeysTitlesAndPrimaryKeys) {
  ScanItem mcLauncher = Item("minecraft", "Minecraft Launcher", R"(C:\mc)");
  // This explicit key equals the alias that the Steam title below gets from its name, which puts
  // the two in one group.
  mcLauncher.GameKey = "minecraft";
  ScanItem mcSteam = Item("steam", "MINECRAFT Dungeons", R"(D:\S\mcd)", 1672970);
  ScanItem gogFoo = Item("gog", "Foo: Gold", R"(D:\G\Foo)");
  ScanItem eaFoo = Item("ea", "Foo Gold", R"(E:\EA\Foo)");
  ScanItem lone = Item("standalone", "Zed", R"(D:\Games\Zed)");
  ScanItem xbox = Item("xbox", "Zed X", R"(D:\XboxGames\Zed)", 0);
  xbox.GameKey = "";

  // The five keys are minecraft, foo-gold, minecraft, foo-gold and zed, so three groups come out.
  auto groups = groupItems({mcLauncher, gogFoo, mcSteam, eaFoo, lone});
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups[0].size(), 2u);  // every minecraft title, in list order
  EXPECT_EQ(pickDisplayName(groups[0]), "MINECRAFT Dungeons");
  // primaryKey looks for a Steam number before any GameKey, the reverse of groupKey, so the
  // launcher's "minecraft" key is not used here.
  EXPECT_EQ(primaryKey(groups[0]), "steam:1672970");
  ASSERT_EQ(groups[1].size(), 2u);  // "foo-gold" from both clients
  EXPECT_EQ(pickDisplayName(groups[1]), "Foo: Gold");
  // Neither copy has a Steam number or a GameKey, so the root of the first item in the group is
  // taken.
  EXPECT_EQ(primaryKey(groups[1]), R"(d:\g\foo)");
  EXPECT_EQ(primaryKey({mcLauncher}), "key:minecraft");

  EXPECT_EQ(pickDisplayName({lone, xbox}), "Zed X");  // standalone never wins
  EXPECT_EQ(pickDisplayName({lone}), "Zed");
  EXPECT_EQ(pickSteamAppID({gogFoo, mcSteam}), 1672970);
  EXPECT_EQ(aliasKey("Modded mineCraft"), "minecraft");
  // The alias is a plain substring test, and the space breaks the match.
  EXPECT_EQ(aliasKey("Mine Craft"), "");
}

// Gives each test its own store, machine and event recorder, so nothing carries over between
// tests.
class PipelineRun : public ::testing::Test {
 protected:
  PipelineRun() {
    m.Drive('d');
    auto s = sqlite::Store::Open(dir.path() + "/v.db");
    // EXPECT is needed in a constructor, because gtest's ASSERT macros return from the function
    // they stand in.
    EXPECT_TRUE(s) << s.error().what();
    db = std::move(*s);
  }
  // An empty vector makes the Pipeline fall back to the built-in launcher scanners.
  Result RunWith(std::vector<std::unique_ptr<launchers::Scanner>> scanners) {
    auto emit = [this](std::string_view n, const nlohmann::json& p) { em.Emit(n, p); };
    Pipeline p(db.get(), nullptr, emit, std::move(scanners));
    auto r = p.Run(Context::Background(), *platform::Current());
    EXPECT_TRUE(r);
    return *r;
  }

  testing::TestMachine m;
  testing::TempDir dir;
  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file.
  std::unique_ptr<sqlite::Store> db;
  testing::FakeEmitter em;
};

TEST_F(PipelineRun, EmptyMachineSendsEveryStepAndCountsNothing) {
  Result r = RunWith({});
  std::vector<std::string> want;
  // Eight launchers send two events each; with the heuristic step and the final event that makes
  // 18.
  for (int i = 0; i < 8; ++i) {
    want.push_back("scan:progress");
    want.push_back("scan:source-done");
  }
  want.push_back("scan:progress");
  want.push_back("scan:done");
  EXPECT_EQ(em.Names(), want);
  EXPECT_EQ(nlohmann::json(em.Payloads("scan:source-done")[7]),
            (nlohmann::json{{"name", "minecraft"}, {"count", 0}}));
  EXPECT_EQ(em.Payloads("scan:progress")[8], (nlohmann::ordered_json{{"phase", "heuristic"}}));
  auto done = em.Payloads("scan:done")[0];
  EXPECT_EQ(done["perSource"], nlohmann::ordered_json::object());
  EXPECT_EQ(done["gamesUpserted"], 0);
  // The duration varies between runs, so it is copied from the result. Every other field must have
  // its default value.
  EXPECT_EQ(r, (Result{.DurationMS = r.DurationMS}));
}

TEST_F(PipelineRun, CopiesFromTwoClientsBecomeOneGameAndKeepTheHiddenFlag) {
  // 30 << 20 bytes is 30 MiB. No scripted scanner reports this folder, so it has to come from the
  // drive scan.
  m.SparseFile(R"(D:\Games\Lone\Lone.exe)", 30 << 20);  // a standalone game
  // A lambda, because each run takes ownership of its scanners and the second run needs new ones.
  auto scanners = [] {
    return Scanners({{"steam", {Item("steam", "Foo", R"(D:\S\Foo)", 620)}},
                     {"gog", {Item("gog", "FOO", R"(D:\G\Foo)")}}});
  };
  Result first = RunWith(scanners());
  // Steam's Foo, GOG's FOO and Lone are three groups and so three writes, although the first two
  // land in one game.
  EXPECT_EQ(first.GamesUpserted, 3);
  EXPECT_EQ(first.InstallationsTotal, 3);
  EXPECT_EQ(first.PerSource,
            (std::map<std::string, int64_t>{{"gog", 1}, {"standalone", 1}, {"steam", 1}}));

  auto games = db->ListGames();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 2u);
  const domain::Game& foo = (*games)[0];
  // The GOG group finds the game by its slug "foo" and writes its own title over it. That write
  // carries Steam number 0, which must not erase the 620 checked next.
  EXPECT_EQ(foo.Name, "FOO");  // the group written last names the game
  EXPECT_EQ(foo.SteamAppID, 620);
  // The id comes from the Steam group, which was written first and created the game.
  EXPECT_EQ(foo.ID, util::GameID("foo", "steam:620"));
  EXPECT_EQ(db->ListInstallations(foo.ID)->size(), 2u);
  EXPECT_EQ((*games)[1].Name, "Lone");
  EXPECT_EQ(em.Count("scan:game"), 3u);

  ASSERT_TRUE(db->SetGameHidden(foo.ID, true));
  em.Clear();
  Result second = RunWith(scanners());
  // The counter counts writes, not new games, so a repeated scan reports 3 again.
  EXPECT_EQ(second.GamesUpserted, 3);
  auto again = db->ListGames();
  ASSERT_EQ(again->size(), 2u);
  EXPECT_TRUE((*again)[0].Hidden);
  EXPECT_EQ(db->ListAllInstallations()->size(), 3u);
}

TEST_F(PipelineRun, DriveScanLeavesOutWhatALauncherReported) {
  m.SparseFile(R"(D:\Games\Lone\Lone.exe)", 30 << 20);    // reported by GOG under another spelling
  m.SparseFile(R"(D:\Games\Other\Other.exe)", 30 << 20);  // its executable reported by EA
  m.SparseFile(R"(D:\Games\Fresh\Fresh.exe)", 30 << 20);  // nobody's
  ScanItem ea = Item("ea", "Other EA", R"(E:\EA\Other)");
  // The root is on E: but the executable lies in D:\Games\Other. The drive scan can therefore
  // recognize the game only by its executable path, compared without regard to case.
  ea.ExePath = R"(d:\games\other\OTHER.EXE)";
  Result r = RunWith(Scanners({{"gog", {Item("gog", "Lone", R"(d:\GAMES\lone\)")}}, {"ea", {ea}}}));
  EXPECT_EQ(r.PerSource,
            (std::map<std::string, int64_t>{{"ea", 1}, {"gog", 1}, {"standalone", 1}}));
  auto all = db->ListAllInstallations();
  ASSERT_TRUE(all);
  std::vector<std::string> roots;
  for (const auto& i : *all) roots.push_back(i.Source + " " + i.RootPath);
  // Sorting keeps the check independent of the order in which the store lists installations.
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{R"(ea E:\EA\Other)", R"(gog d:\GAMES\lone\)",
                                             R"(standalone D:\Games\Fresh)"}));
}

TEST_F(PipelineRun, TitlesWithoutASlugAreNotMergedWithEachOther) {
  Result r = RunWith(
      Scanners({{"gog", {Item("gog", "Сталкер", R"(D:\G\S)"), Item("gog", "Метро", R"(D:\G\M)")}},
                {"ea", {Item("ea", "сталкер", R"(E:\EA\S)")}}}));
  // Three items give two groups: the two spellings of the first title differ only in case and
  // share a slug, while the second title has its own.
  EXPECT_EQ(r.GamesUpserted, 2);  // the two copies of one title still meet
  auto games = db->ListGames();
  ASSERT_EQ(games->size(), 2u);
  EXPECT_NE((*games)[0].Slug, "unknown");
  EXPECT_EQ(db->ListInstallations(db->FindGameBySlug(util::TitleSlug("Сталкер"))->ID)->size(), 2u);
}

TEST_F(PipelineRun, SlugClashWithAnotherSteamNumberMakesANewGame) {
  domain::Game old{.ID = "game_old", .Name = "Foo", .Slug = "foo", .SteamAppID = 400};
  ASSERT_TRUE(db->UpsertGame(old));
  // resolveGameID just reads the store, so no run is needed and the emit function may be null.
  Pipeline p(db.get(), nullptr, nullptr, Scanners({{"steam", {}}}));
  auto [id, slug] = p.resolveGameID("foo", 620, "steam:620");
  // The candidate id is not stored and no game has number 620. The slug "foo" belongs to a game
  // with number 400, so the number is appended to the slug.
  EXPECT_EQ(slug, "foo-620");
  EXPECT_EQ(id, util::GameID("foo-620", "steam:620"));
  // Without a Steam number, or with the same one, the stored game is reused.
  EXPECT_EQ(p.resolveGameID("foo", 0, R"(d:\g\foo)"),
            std::make_pair(std::string("game_old"), std::string("foo")));
  // Neither the candidate id nor the slug "other" is stored, so the Steam number alone finds the
  // game.
  EXPECT_EQ(p.resolveGameID("other", 400, "steam:400").first, "game_old");

  Result r = RunWith(Scanners({{"steam", {Item("steam", "Foo", R"(D:\S\Foo)", 620)}}}));
  EXPECT_EQ(r.GamesUpserted, 1);
  auto g = db->FindGameBySlug("foo-620");
  ASSERT_TRUE(g);
  // The number is added to the slug only; the displayed name stays as the launcher gave it.
  EXPECT_EQ(g->Name, "Foo");
}

TEST_F(PipelineRun, ScannerErrorIsLoggedAndFailedWritesAreNotCounted) {
  domain::Game old{.ID = "game_old", .Name = "Foo", .Slug = "foo", .SteamAppID = 400};
  // Occupies the very slug that the Steam item Foo falls back to, so writing that game fails.
  domain::Game taken{.ID = "game_taken", .Name = "Foo 620", .Slug = "foo-620"};
  ASSERT_TRUE(db->UpsertGame(old));
  ASSERT_TRUE(db->UpsertGame(taken));
  std::vector<std::unique_ptr<launchers::Scanner>> s;
  // The failing scanner comes first, which shows that the next one still runs.
  s.push_back(std::make_unique<ScriptedScanner>("gog", std::vector<ScanItem>{}, true));
  s.push_back(std::make_unique<ScriptedScanner>(
      "steam", std::vector<ScanItem>{Item("steam", "Foo", R"(D:\S\Foo)", 620),
                                     Item("steam", "Bar", R"(D:\S\Bar)", 5)}));
  // The capture must exist before the run for the warnings to be found in it.
  logging::Capture log;
  Result r = RunWith(std::move(s));
  EXPECT_TRUE(log.Has("scanner failed"));
  EXPECT_TRUE(log.Has("upsert game"));  // "foo-620" belongs to another game
  // Bar is written in the same transaction after Foo has failed, so one failed statement must not
  // undo the rest.
  EXPECT_EQ(r.GamesUpserted, 1);
  // The installation of Foo is skipped together with its game.
  EXPECT_EQ(r.InstallationsTotal, 1);
  EXPECT_EQ(em.Payloads("scan:game"),
            (std::vector<nlohmann::ordered_json>{
                {{"id", util::GameID("bar", "steam:5")}, {"name", "Bar"}}}));
  EXPECT_EQ(nlohmann::json(em.Payloads("scan:source-done")[0]),
            (nlohmann::json{{"name", "gog"}, {"count", 0}}));
  // Items are counted when found, so both Steam items count although one was not written. The
  // failed scanner gets no key.
  EXPECT_EQ(r.PerSource, (std::map<std::string, int64_t>{{"steam", 2}}));
}

// A group finds the game it was written to before: after matching renamed
// it (also when another game took the old slug meanwhile) and after a merge
// folded it into another game; its name follows only a new launcher title.
TEST_F(PipelineRun, AGroupKeepsItsGameThroughRenamesAndMerges) {
  auto scanners = [](std::string steamTitle) {
    return Scanners({{"steam", {Item("steam", steamTitle, R"(D:\S\Foo)", 620)}},
                     {"gog", {Item("gog", "Bar", R"(D:\G\Bar)")}}});
  };
  // The first run stores a scan key for each group, which the later runs look up.
  RunWith(scanners("Foo"));
  const std::string foo = util::GameID("foo", "steam:620");
  const std::string bar = util::GameID("bar", R"(d:\g\bar)");
  domain::Game renamed = *db->GetGame(foo);
  renamed.Name = "Foo Redux";
  renamed.Slug = "foo-redux";
  ASSERT_TRUE(db->UpsertGame(renamed));
  // The slug "foo" is free only since the rename above, so the order of these writes matters.
  domain::Game other{.ID = "game_other", .Name = "Foo", .Slug = "foo"};
  ASSERT_TRUE(db->UpsertGame(other));
  // The merge of matching: Bar's rows go to a winner and Bar is deleted.
  domain::Game winner{.ID = "game_winner", .Name = "Bar Gold", .Slug = "bar-gold"};
  ASSERT_TRUE(db->UpsertGame(winner));
  // The rows are moved to the winner before Bar is deleted. The moved scan key is what leads the
  // next run from Bar's group to game_winner.
  ASSERT_TRUE(db->WithTx([&](sqlite::Tx& tx) -> Status {
    for (const char* sql : {"UPDATE installations SET game_id = ? WHERE game_id = ?",
                            "UPDATE scan_keys SET game_id = ? WHERE game_id = ?"})
      if (auto r = tx.Exec(sql, {winner.ID, bar}); !r) return Fail(r.error());
    if (auto r = tx.Exec("DELETE FROM games WHERE id = ?", {bar}); !r) return Fail(r.error());
    return Ok();
  }));

  logging::Capture log;
  // Both titles are unchanged, so the stored names and slugs are kept. Writing "foo" back to the
  // renamed game would clash with game_other.
  Result again = RunWith(scanners("Foo"));
  EXPECT_EQ(again.GamesUpserted, 2);
  EXPECT_FALSE(log.Has("upsert game"));
  EXPECT_FALSE(log.Has("upsert installation"));
  auto names = [&] {
    std::vector<std::string> out;
    const auto games = db->ListGames();
    for (const auto& g : *games)
      out.push_back(g.ID + " " + g.Name + " " + g.Slug + " " +
                    std::to_string(db->ListInstallations(g.ID)->size()));
    return out;
  };
  // game_other has the matching title and slug but gets no installation, because the scan key
  // takes precedence over the slug.
  const std::vector<std::string> settled = {"game_winner Bar Gold bar-gold 1",
                                            "game_other Foo foo 0", foo + " Foo Redux foo-redux 1"};
  EXPECT_EQ(names(), settled);

  // A new launcher title is the game's new name.
  RunWith(scanners("Foo Deluxe"));
  // The new title gives a new scan key that is not stored yet, so the game is found by its Steam
  // number 620 and takes the new name.
  EXPECT_EQ(db->GetGame(foo)->Name, "Foo Deluxe");
  EXPECT_EQ(db->ListGames()->size(), 3u);
}

// A whole drive given as an install folder is left out; a library that cannot
// be written at all fails the run instead of reporting an empty success.
TEST_F(PipelineRun, DriveRootsAreRefusedAndAnUnwritableLibraryFails) {
  logging::Capture log;
  Result r = RunWith(
      Scanners({{"epic",
                 {Item("epic", "Everything", R"(Z:\)"), Item("epic", "Share", R"(\\srv\share\)"),
                  Item("epic", "Kept", R"(D:\E\Kept)")}}}));
  // The drive root and the share root are dropped before they are counted, so both numbers cover
  // Kept alone.
  EXPECT_EQ(r.GamesUpserted, 1);
  EXPECT_EQ(r.PerSource, (std::map<std::string, int64_t>{{"epic", 1}}));
  EXPECT_TRUE(log.Has("install folder is a drive root"));
  ASSERT_EQ(db->ListAllInstallations()->size(), 1u);

  // query_only makes SQLite refuse writes on this connection while reads still work, so the scan
  // finds a game it can't store.
  ASSERT_TRUE(db->WithTx([](sqlite::Tx& tx) -> Status {
    if (auto r = tx.Exec("PRAGMA query_only = 1"); !r) return Fail(r.error());
    return Ok();
  }));
  // The pipeline is run directly because RunWith expects success.
  Pipeline p = Pipeline(db.get(), nullptr, nullptr,
                        Scanners({{"gog", {Item("gog", "New", R"(D:\G\New)")}}}));
  auto failed = p.Run(Context::Background(), *platform::Current());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("write library"), std::string::npos)
      << failed.error().what();
}

TEST_F(PipelineRun, CancelledRunStillReportsDone) {
  Context::Cancellable c = Context::Background().WithCancel();
  // Cancelled before the run starts, so the launcher loop ends before its first event. The
  // heuristic step is announced without a test of the context, which is why one progress event
  // remains.
  c.cancel();
  Pipeline p(
      db.get(), nullptr, [this](std::string_view n, const nlohmann::json& j) { em.Emit(n, j); },
      Scanners({{"steam", {Item("steam", "Foo", R"(D:\S\Foo)", 620)}}}));
  auto r = p.Run(c.ctx, *platform::Current());
  // Nothing was written, but no write failed either, so the run counts as a success.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GamesUpserted, 0);
  EXPECT_EQ(em.Names(), (std::vector<std::string>{"scan:progress", "scan:done"}));
}

}  // namespace
}  // namespace velmorant::pipeline

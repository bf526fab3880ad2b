/*
 * Applies manifest entries to games on a test machine and checks both the returned paths and the
 * rows left in the store. The first two tests go through the whole of applyManifestEntry:
 * templates, grouping of files, size limits, mirroring and the Steam id. The last two call
 * storeLocation directly, to pin how a found path and the locations already stored affect each
 * other. There a result of false means that the path got no row of its own.
 */
#include <gtest/gtest.h>

#include "internal/logging/log.h"
#include "internal/match/match_fixture.h"
#include "internal/match/save_rows.h"
#include "internal/match/templates.h"
#include "internal/testing/sizes.h"

namespace velmorant::match {
namespace {

using testing::kMiB;
constexpr uint64_t kGiB = 1ull << 30;

ManifestEntry entryWith(std::initializer_list<const char*> templates) {
  ManifestEntry e;
  for (const char* t : templates) e.Files[t] = {};
  return e;
}

class ApplyTest : public MatchTest {
 protected:
  void SetUp() override { Open(""); }
};

TEST_F(ApplyTest, FileGroupsAndSizeLimits) {
  struct File {
    const char* path;
    uint64_t size;
  };
  // Each case works below its own D:\cN folder, because the files of earlier cases stay on the
  // shared machine. The sizes sit on the limits: 10 MiB - 2 + 1 + 1 is exactly 10 MiB and folds
  // three files into their folder, while 10 MiB - 1 + 1 + 1 is one byte over and does not. Five
  // files fold even beside a 50 MiB neighbour.
  struct {
    const char* name;
    std::vector<File> files;
    std::vector<const char*> dirs;
    std::vector<const char*> templates;
    std::vector<std::string> want;
  } cases[] = {
      {"3 files in a 50 MiB folder stay files",
       {{R"(D:\c1\Saves\a.sav)", 10},
        {R"(D:\c1\Saves\b.sav)", 10},
        {R"(D:\c1\Saves\c.sav)", 10},
        {R"(D:\c1\Saves\big.bin)", 50 * kMiB}},
       {},
       {"D:/c1/Saves/*.sav"},
       {R"(D:\c1\Saves\a.sav)", R"(D:\c1\Saves\b.sav)", R"(D:\c1\Saves\c.sav)"}},
      {"5 files give the folder",
       {{R"(D:\c2\S\1.sav)", 1},
        {R"(D:\c2\S\2.sav)", 1},
        {R"(D:\c2\S\3.sav)", 1},
        {R"(D:\c2\S\4.sav)", 1},
        {R"(D:\c2\S\5.sav)", 1},
        {R"(D:\c2\S\big.bin)", 50 * kMiB}},
       {},
       {"D:/c2/S/*.sav"},
       {R"(D:\c2\S)"}},
      {"3 files in a folder of exactly 10 MiB give the folder",
       {{R"(D:\c3\S\a.sav)", 10 * kMiB - 2}, {R"(D:\c3\S\b.sav)", 1}, {R"(D:\c3\S\c.sav)", 1}},
       {},
       {"D:/c3/S/?.sav"},
       {R"(D:\c3\S)"}},
      {"3 files in a folder of 10 MiB + 1 stay files",
       {{R"(D:\c4\S\a.sav)", 10 * kMiB - 1}, {R"(D:\c4\S\b.sav)", 1}, {R"(D:\c4\S\c.sav)", 1}},
       {},
       {"D:/c4/S/*"},
       {R"(D:\c4\S\a.sav)", R"(D:\c4\S\b.sav)", R"(D:\c4\S\c.sav)"}},
      {"exactly 2 GiB is written",
       {{R"(D:\c5\Saves\big.sav)", 2 * kGiB}},
       {},
       {"D:/c5/Saves"},
       {R"(D:\c5\Saves)"}},
      {"2 GiB + 1 is skipped", {{R"(D:\c6\Saves\big.sav)", 2 * kGiB + 1}}, {}, {"D:/c6/Saves"}, {}},
      {"an empty folder and a missing path give nothing",
       {},
       {R"(D:\c7\Empty)"},
       {"D:/c7/Empty", "D:/c7/Missing"},
       {}},
      {"two case variants are written once",
       {{R"(D:\c8\Saves\a.sav)", 1}},
       {},
       {"D:/c8/Saves", "d:/C8/saves"},
       {R"(D:\c8\Saves)"}},
      {"a folder and a file inside it give the folder",
       {{R"(D:\c9\Saves\a.sav)", 1}},
       {},
       {"D:/c9/Saves", "D:/c9/Saves/a.sav"},
       {R"(D:\c9\Saves)"}},
      {"brackets form a character class",
       {{R"(D:\c10\[x]\a.sav)", 1}, {R"(D:\c10\x\a.sav)", 1}},
       {},
       {"D:/c10/[x]"},
       {R"(D:\c10\x)"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Sparse files have the full length without filling the disk, which makes the 2 GiB cases
    // practical.
    for (const auto& f : c.files) m.SparseFile(f.path, f.size);
    for (const char* d : c.dirs) m.Dir(d);
    domain::Game g = AddGame("Case " + std::to_string(++n));
    ManifestEntry e;
    for (const char* t : c.templates) e.Files[t] = {};
    logging::Capture logs;
    EXPECT_EQ(svc->applyManifestEntry(g, e, DefaultVars(*platform::Current(), g.Name, "")), c.want)
        << c.name;
    std::vector<std::string> stored;
    for (const auto& p : c.want) stored.push_back(p + " [ludusavi]");
    EXPECT_EQ(Saves(g.ID), stored) << c.name;
    // Only the sixth case, 2 GiB + 1, may warn. The number is the row's place in the table, so it
    // has to follow when rows are added before it or moved.
    EXPECT_EQ(logs.Has("skipping suspiciously large save match"), n == 6) << c.name;
  }
}

TEST_F(ApplyTest, StoredRowMirrorAndSteamID) {
  // Roaming holds 5 bytes and Local 2, while the LocalLow twin exists but is empty, so it must not
  // be mirrored.
  m.File(std::string(kRoaming) + R"(\Studio\Game\save.dat)", "12345")
      .File(std::string(kLocal) + R"(\Studio\Game\cache.dat)", "xy")
      .Dir(std::string(kLocalLow) + R"(\Studio\Game)")
      .ModTime(std::string(kRoaming) + R"(\Studio\Game\save.dat)", 1'600'000'000);
  domain::Game g = AddGame("Mirror Game");
  ManifestEntry e = entryWith({"<winAppData>/Studio/Game"});
  e.Steam = StoreRef{12345};
  const std::string roaming = std::string(kRoaming) + R"(\Studio\Game)";
  // The template's match comes first, then its twins: the same folder below Local and that
  // folder's parent. Both hold the 2 bytes of cache.dat.
  EXPECT_EQ(svc->applyManifestEntry(g, e, DefaultVars(*platform::Current(), g.Name, "")),
            (std::vector<std::string>{roaming, std::string(kLocal) + R"(\Studio\Game)",
                                      std::string(kLocal) + R"(\Studio)"}));
  auto loc = db->GetSaveLocation(util::SaveLocationID(g.ID, roaming));
  ASSERT_TRUE(loc);
  // The size is the length of "12345" and the time is the one set on save.dat. The ID is copied
  // because the lookup above has already proved it.
  EXPECT_EQ(*loc, (domain::SaveLocation{.ID = loc->ID,
                                        .GameID = g.ID,
                                        .Path = roaming,
                                        .Kind = "appDataRoaming",
                                        .SourceHint = "ludusavi",
                                        .SizeBytes = 5,
                                        .FileCount = 1,
                                        .Mtime = 1'600'000'000,
                                        .WatchEnabled = true}));
  // The stored rows come back in another order than the returned list: Local before Roaming, and
  // the parent before its child.
  EXPECT_EQ(Saves(g.ID), (std::vector<std::string>{
                             std::string(kLocal) + R"(\Studio [mirror])",
                             std::string(kLocal) + R"(\Studio\Game [mirror])",
                             roaming + " [ludusavi]",
                         }));
  // Read back from the store, so this shows that the id was saved and not merely set on `g`.
  EXPECT_EQ(Game(g.ID).SteamAppID, 12345);

  // A game that has a Steam id keeps it.
  domain::Game other = AddGame("Other", 7);
  (void)svc->applyManifestEntry(other, e, DefaultVars(*platform::Current(), other.Name, ""));
  EXPECT_EQ(Game(other.ID).SteamAppID, 7);
}

// After a database loss the reconciled rows start unwatched; a scan that
// finds a path the de-duplication folds into one of them (inside it, or a
// folder around one holding snapshots) watches that row again.
TEST_F(ApplyTest, AFoldedFindWatchesTheRowItFoldsInto) {
  domain::Game g = AddGame("Harbor");
  // Adds the row and then writes it again with watching off, the state the store step has to undo.
  auto unwatched = [&](const std::string& path) {
    domain::SaveLocation l = AddSave(g, path, "reconciled");
    l.WatchEnabled = false;
    EXPECT_TRUE(db->UpsertSaveLocation(l));
    return l;
  };
  const domain::SaveLocation parent = unwatched(R"(C:\S\Harbor)");
  const domain::SaveLocation backed = unwatched(R"(C:\T\Moon\save1)");
  AddSnap(backed, "snap_1");
  const fs::DirTotals totals{.bytes = 10, .files = 1};
  // The first find lies inside `parent`. The second lies around `backed`, whose snapshot keeps it
  // from being replaced by the wider folder. Both times the existing row is the one to be watched
  // again.
  for (const auto& [found, row] :
       {std::pair{R"(C:\S\Harbor\saves)", parent.ID}, std::pair{R"(C:\T\Moon)", backed.ID}}) {
    SCOPED_TRACE(found);
    // Read anew on each turn, since the step before may have changed the rows.
    auto stored = db->ListSaveLocations(g.ID);
    ASSERT_TRUE(stored);
    Result<bool> r = storeLocation(*db, g.ID, found, "ludusavi", totals, *stored);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(db->GetSaveLocation(row)->WatchEnabled);
    EXPECT_FALSE(db->GetSaveLocation(util::SaveLocationID(g.ID, found)).has_value());
  }
}

// A folder found around one of the game's locations replaces it in the
// de-duplication, unless that location holds snapshots: then the folder is
// not stored, through every form of the store step.
TEST_F(ApplyTest, AFolderAroundABackedUpLocationIsNotStored) {
  domain::Game g = AddGame("Pale Moon");
  // The backed-up location is a single file, so save1 is the folder directly around it and Moon
  // the one two levels up.
  AddSnap(AddSave(g, R"(C:\S\Moon\save1\pm.prg)", "reverse"), "snap_1");
  AddSave(g, R"(C:\S\Other\Profile)", "reverse");
  const fs::DirTotals totals{.bytes = 10, .files = 1};
  // The first two paths enclose the location with the snapshot, at one and two levels. The third
  // encloses a location without any and shows that the refusal comes from the snapshot.
  struct {
    const char* path;
    bool stored;
  } cases[] = {
      {R"(C:\S\Moon\save1)", false},
      {R"(C:\S\Moon)", false},
      {R"(C:\S\Other)", true},
  };
  // The rows read by the step, the rows given with the path, the rows given
  // with the made row.
  enum class Form { read, path, row };
  for (Form form : {Form::read, Form::path, Form::row}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " (form " + std::to_string(static_cast<int>(form)) + ")");
      auto stored = db->ListSaveLocations(g.ID);
      ASSERT_TRUE(stored);
      const domain::SaveLocation made = saveLocationRow(g.ID, c.path, "ludusavi", totals);
      Result<bool> r = form == Form::read ? storeLocation(*db, made)
                       : form == Form::path
                           ? storeLocation(*db, g.ID, c.path, "ludusavi", totals, *stored)
                           : storeLocation(*db, made, *stored);
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.stored);
      EXPECT_EQ(db->GetSaveLocation(util::SaveLocationID(g.ID, c.path)).has_value(), c.stored);
      if (c.stored) {
        // Without this the row would still be there for the next form, and its check for a stored
        // row would pass even if that form stored nothing.
        ASSERT_TRUE(db->DeleteSaveLocation(util::SaveLocationID(g.ID, c.path)));
      }
    }
  }
}

}  // namespace
}  // namespace velmorant::match

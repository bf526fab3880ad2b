// The deep scan of one game over a temporary machine and a real database:
// the name scores, the walk's skips and limits, and the ordering of results.
#include "internal/match/deepscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/match/match_fixture.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::match {
namespace {

// Adds the separator itself, so `root` must not end in a backslash.
std::string under(const char* root, const std::string& rest) {
  return std::string(root) + "\\" + rest;
}

TEST(DeepScanScore, Table) {
  struct Case {
    Tokens game, folder;
    int score;
    std::string reason;
  };
  // Seven equal tokens make 7 * 30 + 15 + 30 = 255, which the last row expects to be capped at
  // 200.
  const Tokens seven = {"a1", "b2", "c3", "d4", "e5", "f6", "g7"};
  for (const Case& c : std::vector<Case>{
           {{"hollow", "knight"}, {"hollow", "knight"}, 105, "shared hollow, knight"},
           {{"hollow", "knight"}, {"knight", "hollow"}, 105, "shared hollow, knight"},
           {{"hollow", "knight"}, {"hollow"}, 45, "shared hollow"},
           {{"hollow", "knight"}, {"knight", "saves"}, 30, "shared knight"},
           {{"hollow"}, {"hollow", "knight", "other"}, 45, "shared hollow"},
           {{"hollow", "knight"}, {"hollow", "knight", "other"}, 75, "shared hollow, knight"},
           {{"hollow", "knight"}, {"saves"}, 0, ""},
           {{}, {"saves"}, 0, ""},
           {{"hollow"}, {}, 0, ""},
           {seven, seven, 200, "shared a1, b2, c3, d4, e5, f6, g7"},
       }) {
    // Names the row in a failure message, since the rows share one EXPECT_EQ.
    SCOPED_TRACE(c.reason + " " + std::to_string(c.score));
    EXPECT_EQ(scoreFolderName(c.game, c.folder), (FolderScore{c.score, c.reason}));
  }
}

// The repeated "b" must count once, and the result must follow the first list (b, c) and not the
// second (c, b).
TEST(DeepScanScore, IntersectionKeepsFirstListOrderWithoutRepeats) {
  EXPECT_EQ(intersection({"b", "a", "b", "c"}, {"c", "b", "x"}), (Tokens{"b", "c"}));
  EXPECT_EQ(setIntersectCount({"b", "a", "b", "c"}, {"c", "b", "x"}), 2);
  EXPECT_EQ(setIntersectCount({"a"}, {}), 0);
}

TEST(DeepScanScore, SkipListIsTheFirst24VendorNames) {
  EXPECT_TRUE(isNoiseVendorDir("adobe"));
  EXPECT_TRUE(isNoiseVendorDir("microsoft"));
  EXPECT_TRUE(isNoiseVendorDir("obsidian"));
  EXPECT_FALSE(isNoiseVendorDir("github"));  // 25th: a vendor name, but walked here
  EXPECT_FALSE(isNoiseVendorDir("hollow knight"));
}

// Compares the dumped text and not the parsed values, because a changed key order would go
// unnoticed otherwise.
TEST(DeepScanResultJSON, KeysInOrder) {
  nlohmann::ordered_json j = DeepScanResult{.Path = R"(C:\S\Foo)",
                                            .FileCount = 2,
                                            .SizeBytes = 10,
                                            .Mtime = 1700000000,
                                            .Score = 45,
                                            .Reason = "shared foo"};
  EXPECT_EQ(
      j.dump(),
      R"({"path":"C:\\S\\Foo","fileCount":2,"sizeBytes":10,"mtime":1700000000,"score":45,"reason":"shared foo"})");
}

class DeepScanTest : public MatchTest {
 protected:
  // Leaves out Mtime, as most files in these tests get no fixed time; it is checked separately
  // where it is set.
  static std::string row(const DeepScanResult& r) {
    return r.Path + " " + std::to_string(r.Score) + " " + std::to_string(r.FileCount) + " " +
           std::to_string(r.SizeBytes) + " " + r.Reason;
  }
  // Checks neighbours only, which is enough for the whole list. Results equal in score and file
  // count may stand in either order.
  static void expectOrdered(const std::vector<DeepScanResult>& rs) {
    for (size_t i = 1; i < rs.size(); ++i) {
      const bool ok = rs[i - 1].Score > rs[i].Score ||
                      (rs[i - 1].Score == rs[i].Score && rs[i - 1].FileCount >= rs[i].FileCount);
      EXPECT_TRUE(ok) << "out of order at " << i << ": " << row(rs[i - 1]) << " / " << row(rs[i]);
    }
  }
};

TEST_F(DeepScanTest, RootsEndWithTheAppDataFoldersAndLocalLowBesideLocal) {
  // A user folder of its own shows that LocalLow is derived from this variable and not from the
  // fixture's usual path.
  m.Env("LOCALAPPDATA", R"(C:\Users\Localuser\AppData\Local)");
  std::vector<std::string> roots = deepScanRoots(*platform::Current());
  // Guards the end() - 3 below, which would be undefined for a shorter list.
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(roots.end() - 3, roots.end()),
            (std::vector<std::string>{kRoaming, R"(C:\Users\Localuser\AppData\Local)",
                                      R"(C:\Users\Localuser\AppData\LocalLow)"}));
  EXPECT_EQ(roots.front(), kSavedGames);

  // With both variables empty, the three AppData roots must vanish, and none may remain as "" or
  // as a bare LocalLow.
  m.Env("LOCALAPPDATA", "").Env("APPDATA", "");
  roots = deepScanRoots(*platform::Current());
  EXPECT_TRUE(std::none_of(roots.begin(), roots.end(), [](const std::string& r) {
    return r.empty() || r.find("AppData") != std::string::npos;
  }));
}

TEST_F(DeepScanTest, WalksScoresAndSkips) {
  // Listed.
  m.File(under(kRoaming, R"(Hollow Knight\user1.dat)"), "abc")
      .ModTime(under(kRoaming, R"(Hollow Knight\user1.dat)"), 1700000000);
  // Counts towards its parent as well: Hollow Knight totals 2 files and 3 + 1 = 4 bytes. The older
  // time here shows that the parent reports the newest one.
  m.File(under(kRoaming, R"(Hollow Knight\Hollow\s.dat)"), "s")
      .ModTime(under(kRoaming, R"(Hollow Knight\Hollow\s.dat)"), 1600000000);
  // Studio shares no word with the game, so this folder is found only because the walk enters
  // folders that score 0.
  m.File(under(kLocal, R"(Studio\Knight Saves\a.sav)"), "a")
      .File(under(kLocal, R"(Studio\Knight Saves\b.sav)"), "bb");
  m.File(under(kDocuments, R"(My Games\Hollow Knight Other\x.sav)"), "x");
  // One byte below the limit, the largest size still listed. Sparse, so the test need not write 2
  // GiB.
  m.SparseFile(under(kLocal, R"(Hollow Max\max.bin)"), 2'147'483'647ull);
  // a, b and c are depths 0 to 2, which puts Hollow at 3, the last depth scored.
  m.File(under(kLocal, R"(a\b\c\Hollow\deep.sav)"), "d");
  // Not listed themselves, their sub-folders are.
  m.SparseFile(under(kRoaming, R"(Big Hollow\huge.bin)"), 2'147'483'648ull);
  m.File(under(kRoaming, R"(Big Hollow\Knight\k.sav)"), "k");
  // Never listed.
  m.Dir(under(kSavedGames, R"(Hollow\Knight)"));               // no files at all
  m.File(under(kSavedGames, R"(Knight Zero\empty.sav)"), "");  // files, but 0 bytes
  // A file whose name matches fully: only folders are candidates, and Saves itself shares no word.
  m.File(under(kRoaming, R"(Saves\Hollow Knight.txt)"), "no folder");
  m.File(under(kLocal, R"(a\b\c\d\Knight\fifth.sav)"), "too deep");
  // Each holds a folder that would score 105 if it were entered. MICROSOFT in capitals shows that
  // the name is lower-cased before the lookup.
  for (const char* hidden : {".git", "$Temp", "MICROSOFT", "Obsidian"})
    m.File(under(kRoaming, std::string(hidden) + R"(\Hollow Knight\h.sav)"), "h");
  m.File(under(kLocalLow, R"(Team\Hollow Knight\mine.sav)"), "m");
  // Below the claimed location: claiming a folder must hide what lies inside it too.
  m.File(under(kLocalLow, R"(Team\Hollow Knight\Knight\inside.sav)"), "i");

  Open("---\n");
  domain::Game hk = AddGame("Hollow Knight");
  AddSave(hk, std::string(kLocalLow) + R"(\team\HOLLOW KNIGHT\)");  // own location, other spelling
  // Claimed by a different game, so it must still be offered to this one.
  domain::Game other = AddGame("Other");
  AddSave(other, under(kDocuments, R"(My Games\Hollow Knight Other)"));

  auto r = svc->DeepScanGame(hk.ID);
  ASSERT_TRUE(r) << r.error().what();
  ASSERT_TRUE(r->has_value());
  const std::vector<DeepScanResult>& rs = **r;
  // Checked before the rows are sorted for comparison, as sorting them loses the order under test.
  expectOrdered(rs);

  // Both lists are sorted as text because results tied in score and count follow the directory
  // listing, whose order the test does not fix.
  std::vector<std::string> got;
  for (const auto& x : rs) got.push_back(row(x));
  std::sort(got.begin(), got.end());
  const std::string other75 =
      under(kDocuments, R"(My Games\Hollow Knight Other)") + " 75 1 1 shared hollow, knight";
  std::vector<std::string> want = {
      under(kRoaming, "Hollow Knight") + " 105 2 4 shared hollow, knight",
      under(kRoaming, R"(Hollow Knight\Hollow)") + " 45 1 1 shared hollow",
      under(kLocal, R"(Studio\Knight Saves)") + " 30 2 3 shared knight",
      other75,
      other75,  // reached from My Games and again from Documents
      under(kLocal, "Hollow Max") + " 30 1 2147483647 shared hollow",
      under(kLocal, R"(a\b\c\Hollow)") + " 45 1 1 shared hollow",
      under(kRoaming, R"(Big Hollow\Knight)") + " 45 1 1 shared knight",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  ASSERT_FALSE(rs.empty());
  // The only result with 105, so its place at the front is certain despite ties further down.
  EXPECT_EQ(rs[0].Path, under(kRoaming, "Hollow Knight"));
  EXPECT_EQ(rs[0].Mtime, 1700000000);
  EXPECT_EQ(Saves(hk.ID).size(), 1u);  // nothing stored
}

TEST_F(DeepScanTest, KeepsTheBestFiftyByScoreThenFileCount) {
  // A single file, yet it must come first: the score outranks the file count.
  m.File(under(kSavedGames, R"(Hollow Knight\one.sav)"), "1");
  std::vector<int> counts;
  for (int i = 0; i < 60; ++i) {
    // Counts run 1 to 7 and start over, so the 60 folders hold 1 to 4 files nine times each and 5
    // to 7 eight times each.
    const int files = i % 7 + 1;
    counts.push_back(files);
    // The two letters keep the names distinct past 26 folders: 0 gives "aax", 26 gives "bax". Each
    // shares just "knight" with the game, so the file count alone ranks them.
    const std::string folder = under(kRoaming, "Knight " + std::string(1, char('a' + i / 26)) +
                                                   std::string(1, char('a' + i % 26)) + "x");
    for (int f = 0; f < files; ++f) m.File(folder + "\\f" + std::to_string(f) + ".sav", "x");
  }
  Open("---\n");
  domain::Game hk = AddGame("Hollow Knight");
  auto r = svc->DeepScanGame(hk.ID);
  ASSERT_TRUE(r && r->has_value());
  const std::vector<DeepScanResult>& rs = **r;
  ASSERT_EQ(rs.size(), kDeepScanLimit);
  EXPECT_EQ(rs[0].Path, under(kSavedGames, "Hollow Knight"));
  EXPECT_EQ(rs[0].Score, 105);
  expectOrdered(rs);
  // Sorting through reverse iterators puts the largest counts first, the order the results should
  // have.
  std::sort(counts.rbegin(), counts.rend());
  std::vector<int> kept;
  for (size_t i = 1; i < rs.size(); ++i) kept.push_back(static_cast<int>(rs[i].FileCount));
  // The best result takes one of the 50 places, which leaves 49. The cut falls among the folders
  // with two files: seven of the nine stay, and those with one file are dropped.
  EXPECT_EQ(kept, std::vector<int>(counts.begin(), counts.begin() + 49));
}

TEST_F(DeepScanTest, NameWithoutTokensGivesNoListAndUnknownGameFails) {
  m.File(under(kRoaming, R"(Foo\x.sav)"), "x");
  Open("---\n");
  ASSERT_TRUE(tokenize("???").empty());
  domain::Game g = AddGame("???", 0, "qqq");
  auto none = svc->DeepScanGame(g.ID);
  ASSERT_TRUE(none) << none.error().what();
  // No list at all, which differs from the empty list a game with a usable name gets when nothing
  // matches.
  EXPECT_FALSE(none->has_value());

  // The same service and folder with a usable name do give a result, so the missing list above
  // comes from the name.
  domain::Game foo = AddGame("Foo");
  auto found = svc->DeepScanGame(foo.ID);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->size(), 1u);

  auto missing = svc->DeepScanGame("game_missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), sqlite::ErrNotFound));
  EXPECT_EQ(std::string(missing.error().what()), "not found");
}

// The matcher reads the machine it was handed: one that is not the
// process-wide one (a later one stands there, over the same D: folder but
// with its own environment) still gives its roaming folder to the scan, and
// a matcher reading the process-wide machine finds nothing there.
TEST_F(DeepScanTest, TheMachineHandedInIsRead) {
  m.Env("APPDATA", R"(D:\Roaming)");
  m.File(R"(D:\Roaming\Hollow Knight\user1.dat)", "abc");
  Open("---\n");
  domain::Game hk = AddGame("Hollow Knight");
  // Taken before `later` is built, because from then on the process-wide machine is a different
  // one.
  const std::shared_ptr<const platform::Machine> handed = m.machine();
  Service onHanded(db.get(), "---\n", [handed] { return handed; });
  testing::TestMachine later(testing::TestMachineOptions{.zRoot = true});
  // Both machines see the same files on D:, so the two outcomes can differ only through the
  // environment.
  later.DriveAt('d', m.DriveHost('d'));

  auto current = svc->DeepScanGame(hk.ID);
  ASSERT_TRUE(current && current->has_value());
  // An empty list and not a missing one: the name has tokens, but this machine's roots do not lead
  // to D:\Roaming.
  EXPECT_TRUE((*current)->empty());
  auto got = onHanded.DeepScanGame(hk.ID);
  ASSERT_TRUE(got && got->has_value());
  ASSERT_EQ((*got)->size(), 1u);
  EXPECT_EQ((*got)->front().Path, R"(D:\Roaming\Hollow Knight)");
}

// A Proton prefix whose Documents links out of it, to "/" or to a folder
// outside the home and every prefix: nothing there is offered, the prefix's
// own saves still are.
TEST_F(DeepScanTest, LinksOutOfThePrefixAreNotFollowed) {
  m.Drive('d');
  const std::string native = R"(C:\home\tester\.local\share\Steam)";
  const std::string lib = R"(D:\SteamLibrary)";
  testing::NativeSteamClient(m, native, {native, lib});
  // The name is chosen to match system folders: a walk that started at "/" would find /usr/include
  // by the word "include".
  testing::SteamGame(m, lib, "1145360", "Include Hades", "Include Hades", {{"Hades.exe", 1}});
  testing::ProtonPrefix(m, lib, "1145360");
  const std::string user = lib + R"(\steamapps\compatdata\1145360\pfx\drive_c\users\steamuser)";
  // The prefix's own save, which must be found in both rounds; without it, a scan that dropped
  // every Proton root would pass too.
  m.File(user + R"(\AppData\Roaming\Hades\slot.sav)", "own");
  testing::TempDir elsewhere;
  // Shares "hades" and holds a file with content, so it would be listed if the link were followed.
  std::filesystem::create_directories(elsewhere.path() + "/Hades Saves");
  std::ofstream(elsewhere.path() + "/Hades Saves/s.sav") << "foreign";

  Open("---\n");
  domain::Game g = AddGame("Include Hades");
  domain::Installation inst = AddInstall(g, lib + R"(\steamapps\common\Include Hades)");
  // Must equal the id given to SteamGame and ProtonPrefix. The test sets no prefix on the
  // installation; the scan has to find it from the Steam data.
  inst.SourceAppID = "1145360";
  ASSERT_TRUE(db->UpsertInstallation(inst));
  // The targets fail different tests in rootsInPlace: "/" is a system folder, while the temporary
  // folder lies in none of the places.
  for (const std::string& target : {std::string("/"), elsewhere.path()}) {
    SCOPED_TRACE(target);
    // In the second round Documents is the link to "/" made in the first. remove_all deletes a
    // symlink itself and does not descend into its target, which this line depends on.
    std::filesystem::remove_all(m.Host(user + R"(\Documents)"));
    std::filesystem::create_directory_symlink(target, m.Host(user + R"(\Documents)"));
    auto r = svc->DeepScanGame(g.ID);
    ASSERT_TRUE(r && r->has_value());
    std::vector<std::string> got;
    for (const DeepScanResult& x : **r) got.push_back(x.Path);
    // Comparing the whole list proves both halves at once: the prefix's own folder is there and
    // nothing from behind the link is.
    EXPECT_EQ(got, std::vector<std::string>{user + R"(\AppData\Roaming\Hades)"});
  }
}

}  // namespace
}  // namespace velmorant::match

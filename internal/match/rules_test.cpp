/*
 * Exercises the path rules and the folding of save candidates with tables of cases and with folder
 * trees built on a TestMachine. The tests of classifySaveKind, relUnder, dropDescendants and
 * namespaceDir work on path text alone and set up no machine. The hub walks and the
 * coalesceByNamespace tests create folders and files first, because their results depend on what
 * exists or how large it is. Each table loop prints the row's name or path with a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "internal/match/coalesce.h"
#include "internal/match/emulator.h"
#include "internal/match/save_paths.h"
#include "internal/testing/sizes.h"
#include "internal/testing/test_machine.h"

namespace velmorant::match {
namespace {

using testing::kMiB;

TEST(SavePathRulesTest, KindsAndRelUnder) {
  struct {
    const char* path;
    const char* kind;
  } kinds[] = {
      {R"(C:\users\a\Saved Games\X)", "savedGames"},
      {R"(C:\users\a\Documents\My Games\X)", "myGames"},
      {R"(C:\users\a\AppData\Local\X)", "appDataLocal"},
      {R"(C:\users\a\AppData\LocalLow\X)", "appDataLow"},
      {R"(C:\users\a\AppData\Roaming\X)", "appDataRoaming"},
      {R"(C:\users\a\AppData\Roaming)", "custom"},
      {R"(C:\users\a\Documents\X)", "documents"},
      {R"(D:\Games\X\saves)", "custom"},
  };
  // The Roaming row without a trailing backslash is "custom" because the rule searches for the
  // folder name with its closing separator. The My Games row also contains "documents", so it
  // holds only while the narrower check runs first.
  for (const auto& c : kinds) EXPECT_EQ(classifySaveKind(c.path), c.kind) << c.path;

  struct {
    const char* path;
    const char* root;
    const char* rel;
    bool ok;
  } rels[] = {
      {R"(C:\U\AppData\Roaming\Studio\Game)", R"(c:\u\appdata\roaming)", R"(Studio\Game)", true},
      {R"(C:\U\AppData\Roaming\)", R"(C:\U\AppData\Roaming)", "", false},
      {R"(C:\U\AppData\RoamingX\a)", R"(C:\U\AppData\Roaming)", "", false},
      {R"(C:\a\b)", R"(C:\)", "", false},
      {R"(D:\U\AppData\Roaming\a)", R"(C:\U\AppData\Roaming)", "", false},
  };
  // A refused row must also leave rel empty, so both fields are compared. RoamingX begins with the
  // root's characters but is a different segment, and the drive root is refused although C:\a\b
  // does lie below it.
  for (const auto& c : rels) {
    RelResult r = relUnder(c.path, c.root);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.rel, c.rel) << c.path;
  }
}

// The hub walk that the name scans share: folders only, hidden and vendor
// folders left out, hubs in order (a missing one passed over), and nothing
// once the scan is cancelled.
TEST(SavePathRulesTest, HubFolderWalk) {
  velmorant::testing::TestMachine m;
  // Nothing is created under C:\T\Local, which makes it the missing hub, while the LocalLow folder
  // has no variable of its own and still has to be reached.
  m.Env("APPDATA", R"(C:\T\Roaming)").Env("LOCALAPPDATA", R"(C:\T\Local)");
  for (const char* dir :
       {R"(C:\T\Roaming\Zeta)", R"(C:\T\Roaming\.config)", R"(C:\T\Roaming\$Trash)",
        R"(C:\T\Roaming\Microsoft)", R"(C:\T\Roaming\Beta)", R"(C:\T\LocalLow\Alpha)"})
    m.Dir(dir);
  m.File(R"(C:\T\Roaming\notes.txt)", "x");

  auto walk = [](const Context& ctx) {
    std::vector<std::string> seen;
    forEachHubFolder(ctx, *platform::Current(),
                     [&](const std::string& path, const std::string& name) {
                       // Keeps only folders under C:\T\, so that entries from any other hub cannot
                       // change the result. Path and name are joined with a space to check both
                       // arguments at once.
                       if (path.starts_with(R"(C:\T\)")) seen.push_back(path + " " + name);
                     });
    return seen;
  };
  // Zeta was created before Beta but is expected after it, so the order within a hub does not
  // follow creation; everything in Roaming precedes LocalLow.
  EXPECT_EQ(walk(Context::Background()),
            (std::vector<std::string>{R"(C:\T\Roaming\Beta Beta)", R"(C:\T\Roaming\Zeta Zeta)",
                                      R"(C:\T\LocalLow\Alpha Alpha)"}));
  auto cancelled = Context::Background().WithCancel();
  // Cancelled before the walk starts, so even the first folder must not be reported.
  cancelled.cancel();
  EXPECT_TRUE(walk(cancelled.ctx).empty());
}

// The name forms of hub folders are kept by name for every pass and thread:
// threads listing the same new names at once each get every folder's own
// forms, and the hidden and vendor folders left out.
TEST(SavePathRulesTest, HubFoldersListedOnManyThreadsAtOnce) {
  velmorant::testing::TestMachine m;
  const std::string hub = R"(C:\T\Hub)";
  std::vector<std::string> names;
  // The number makes each name unique, as in QuillMarsh7000, Tallow Reach 7001 and amber_kiln
  // 7002, so forms handed to the wrong folder show up as a mismatch. The three spellings vary how
  // words are joined.
  for (int i = 0; i < 120; ++i)
    names.push_back((i % 3 == 0   ? "QuillMarsh"
                     : i % 3 == 1 ? "Tallow Reach "
                                  : "amber_kiln ") +
                    std::to_string(7000 + i));
  for (const std::string& n : names) m.Dir(hub + "\\" + n);
  m.Dir(hub + R"(\.hidden)").Dir(hub + R"(\Microsoft)").File(hub + R"(\notes.txt)", "x");
  // This sort compares bytes, so the amber_kiln names come last, after the capitalised ones. The
  // lists are checked index by index against this order.
  std::sort(names.begin(), names.end());

  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns only its own element and the outer vector
  // never grows meanwhile, so the writes need no lock.
  std::vector<std::vector<HubFolder>> lists(kThreads);
  {
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { lists[t] = listHubFolders(Context::Background(), {hub}); });
    // Every thread has to finish before the lists are read below.
    for (std::thread& t : threads) t.join();
  }
  for (const std::vector<HubFolder>& list : lists) {
    // Stops the test on a wrong count, since the loop below indexes the list by the positions in
    // names. With 120 names, an extra hidden or vendor folder would already fail here.
    ASSERT_EQ(list.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const HubFolder& f = list[i];
      const Tokens tokens = uniqueTokens(tokenize(names[i]));
      EXPECT_EQ(f.path, hub + "\\" + names[i]);
      EXPECT_EQ(f.norm, normalizeName(names[i]));
      EXPECT_EQ(f.tokens, tokens);
      EXPECT_EQ(f.key, nameKey(tokens));
      EXPECT_FALSE(f.passedOver);
    }
  }
}

TEST(SavePathRulesTest, DropDescendants) {
  using V = std::vector<pathCand>;
  struct {
    const char* name;
    V in;
    V want;
  } cases[] = {
      {"folder drops what lies inside, in any case and order",
       {{R"(C:\S\Game\Profile1)", true}, {R"(C:\S\Game\a.sav)", false}, {R"(c:\s\GAME)", true}},
       {{R"(c:\s\GAME)", true}}},
      {"equal keys both stay",
       {{R"(C:\S\Game)", true}, {R"(c:\s\game\)", true}},
       {{R"(C:\S\Game)", true}, {R"(c:\s\game\)", true}}},
      {"a file drops nothing",
       {{R"(C:\S\a)", false}, {R"(C:\S\a\b)", true}},
       {{R"(C:\S\a)", false}, {R"(C:\S\a\b)", true}}},
      {"a sibling with a longer name stays",
       {{R"(C:\S\Game)", true}, {R"(C:\S\Game2)", true}},
       {{R"(C:\S\Game)", true}, {R"(C:\S\Game2)", true}}},
  };
  // Whole candidates are compared, so the surviving spelling and order count too. In the first row
  // the folder comes last and in another case, yet it removes both entries before it.
  for (const auto& c : cases) EXPECT_EQ(dropDescendants(c.in), c.want) << c.name;
}

TEST(CoalesceTest, NamespaceDirAndSegments) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(C:\Users\Ann\Documents\My Games\Studio\Game\save1)",
       R"(C:\Users\Ann\Documents\My Games\Studio)"},
      {R"(D:\Games\XboxGames\Title\Saves)", R"(D:\Games\XboxGames\Title)"},
      {R"(C:\Users\Ann\Saved Games)", ""},
      {R"(C:\Users\Ann\Documents)", ""},
      {R"(D:\Games2\Title\save)", ""},
      {R"(D:\MyGames\x)", ""},
      {"c:/users/ann/appdata/local/studio/a/", R"(c:\users\ann\appdata\local\studio)"},
      {R"(C:\U\AppData\Local\LocalLow\Studio\x)", R"(C:\U\AppData\Local\LocalLow\Studio)"},
      {R"(E:\MyStuff\save.dat)", ""},
  };
  // The expected folder is the one directly below the innermost known root:
  // Local\LocalLow\Studio\x gives the Studio under LocalLow. A path that ends at the root gives an
  // empty string, and so does a near miss such as MyGames.
  for (const auto& c : cases) EXPECT_EQ(namespaceDir(c.in), c.want) << c.in;

  // The literal holds two backslashes between a and b, and the empty segment between them is kept.
  EXPECT_EQ(splitPathSegments("C:/a\\\\b"), (std::vector<std::string>{"C:", "a", "", "b"}));
  EXPECT_EQ(joinSegments({"C:", "Users", "Ann"}), R"(C:\Users\Ann)");
  EXPECT_EQ(joinSegments({"C:"}), "C:");
  EXPECT_EQ(joinSegments({}), "");
  // Segments match regardless of case, and the result takes the spelling of the first path.
  EXPECT_EQ(
      commonParentSegments({R"(C:\U\appdata\Local\Studio\a)", R"(c:\u\AppData\local\studio\b)"}),
      (std::vector<std::string>{"C:", "U", "appdata", "Local", "Studio"}));
  EXPECT_TRUE(commonParentSegments({R"(C:\a)", R"(D:\a)"}).empty());
}

// Two folders of one studio folder; the parent holds `extra` bytes besides
// them (members hold `member` bytes each).
TEST(CoalesceTest, SizeBoundaries) {
  struct {
    const char* name;
    uint64_t member;
    uint64_t extra;
    bool merged;
  } cases[] = {
      {"a few more kilobytes", 1000, 4096, true},
      {"exactly 100 MiB more", 50 * kMiB, 100 * kMiB, true},
      {"100 MiB + 1 more, parent above 3x", 10 * kMiB, 100 * kMiB + 1, false},
      {"200 MiB more, parent exactly 3x", 50 * kMiB, 200 * kMiB, true},
      {"200 MiB + 2 more, parent above 3x", 50 * kMiB, 200 * kMiB + 2, false},
      {"500 MiB more", 10 * kMiB, 500 * kMiB, false},
  };
  // The rows show two separate allowances. Members of 1000 bytes total 2000, and the parent's 6096
  // exceeds three times that but is within 100 MiB more, so they merge. Members of 50 MiB with 200
  // MiB extra make 300 MiB, exactly three times 100, and merge too. Only a parent beyond both
  // limits keeps its members apart.
  for (const auto& c : cases) {
    testing::TestMachine m;
    const std::string game = R"(C:\users\tester\AppData\Local\Studio\Game)";
    m.SparseFile(game + R"(\Saves\s.sav)", c.member)
        .SparseFile(game + R"(\Config\c.ini)", c.member)
        .SparseFile(game + R"(\other.bin)", c.extra);
    std::vector<pathCand> in = {{game + R"(\Saves)", true}, {game + R"(\Config)", true}};
    // The merged candidate is Game, the deepest folder the two share, and not the namespace folder
    // Studio above it.
    std::vector<pathCand> want = c.merged ? std::vector<pathCand>{{game, true}} : in;
    EXPECT_EQ(coalesceByNamespace(in), want) << c.name;
  }
}

TEST(CoalesceTest, GroupsByNamespaceFolder) {
  testing::TestMachine m;
  const std::string app = R"(C:\users\tester\AppData)";
  m.Drive('e');
  m.File(app + R"(\Roaming\A\x\1.sav)", "1")
      .File(app + R"(\Local\A\y\2.sav)", "2")
      .File(app + R"(\Local\Studio\a\3.sav)", "3")
      .File(app + R"(\Local\Studio\b\4.sav)", "4")
      .File(app + R"(\Local\Studio\f1.ini)", "5")
      .File(app + R"(\Local\Studio\f2.ini)", "6")
      .File(R"(E:\MyStuff\a.dat)", "7");
  // Case spread over members does not split a group; the parent keeps the
  // first member's case.
  std::vector<pathCand> in = {
      {app + R"(\Roaming\A\x)", true},
      {app + R"(\Local\A\y)", true},
      {R"(c:\users\tester\appdata\local\Studio\a)", true},
      {app + R"(\Local\studio\b)", true},
  };
  // The two A folders share a name but sit under different roots, so each forms a group of one and
  // stays as given.
  EXPECT_EQ(coalesceByNamespace(in), (std::vector<pathCand>{
                                         {app + R"(\Roaming\A\x)", true},
                                         {app + R"(\Local\A\y)", true},
                                         {R"(c:\users\tester\appdata\local\Studio)", true},
                                     }));
  // Two files of one folder become the folder; a vanished parent or a path
  // outside every namespace passes through.
  EXPECT_EQ(coalesceByNamespace({{app + R"(\Local\Studio\f1.ini)", false},
                                 {app + R"(\Local\Studio\f2.ini)", false}}),
            (std::vector<pathCand>{{app + R"(\Local\Studio)", true}}));
  std::vector<pathCand> gone = {{app + R"(\Local\Gone\x\a)", true},
                                {app + R"(\Local\Gone\x\b)", true}};
  EXPECT_EQ(coalesceByNamespace(gone), gone);
  // Both files share a parent, but the path has no known root, so there is no namespace folder to
  // group them by.
  std::vector<pathCand> outside = {{R"(E:\MyStuff\a.dat)", false}, {R"(E:\MyStuff\b.dat)", false}};
  EXPECT_EQ(coalesceByNamespace(outside), outside);
}

}  // namespace
}  // namespace velmorant::match

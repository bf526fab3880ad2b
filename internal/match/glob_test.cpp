#include "internal/match/glob.h"

#include <gtest/gtest.h>

#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

TEST(GlobTest, MatchElementTable) {
  struct {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*", "", true},
      {"*", ".hidden", true},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbcx", false},
      {"a**b", "ab", true},
      {"*.sav", "x.sav", true},
      {"*.SAV", "x.sav", false},  // wildcard elements keep letter case
      {"slot?.sav", "slot1.sav", true},
      {"slot?.sav", "slot10.sav", false},
      {"?", "\u00e9", true},  // one code point, not one byte
      {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"[\u00e9e]t\u00e9", "\u00e9t\u00e9", true},
      {"[ab]*[0-9]", "b-7", true},
  };
  for (const auto& c : cases) {
    auto got = matchElement(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " ~ " << c.name;
  }
  for (const char* bad : {"[", "[a", "[]", "[]a]", "[-a]", "[a-]", "[^]", "x[a-", "ok*[z"}) {
    auto got = matchElement(bad, "a");
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(Is(got.error(), ErrBadPattern));
  }
}

TEST(GlobTest, GlobTableOverAMachine) {
  testing::TestMachine m;
  m.File(R"(C:\Game\Saves\slot1.sav)", "1")
      .File(R"(C:\Game\Saves\slot2.sav)", "2")
      .File(R"(C:\Game\Saves\Slot3.SAV)", "3")
      .File(R"(C:\Game\Saves\notes.txt)", "n")
      .File(R"(C:\Game\Saves\[x].dat)", "b")
      .File(R"(C:\Game\Saves\sub\deep.sav)", "d")
      .File(R"(C:\Game\Config\a.ini)", "a")
      .Dir(R"(C:\Game\Saves2)");
  struct {
    const char* pattern;
    const char* want;  // results joined with "|"
  } cases[] = {
      {R"(C:\Game\Saves\*.sav)", R"(C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)"},
      // Literal elements are found whatever their case; matched names come from disk.
      {R"(c:\GAME\saves\*.sav)", R"(c:\GAME\saves\slot1.sav|c:\GAME\saves\slot2.sav)"},
      {R"(C:\Game\Saves\slot?.sav)", R"(C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)"},
      {R"(C:\Game\Saves\[sS]lot*)",
       R"(C:\Game\Saves\Slot3.SAV|C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)"},
      {R"(C:\Game\*\*.ini)", R"(C:\Game\Config\a.ini)"},
      {R"(C:/Game/Config/*.ini)", R"(C:\Game\Config\a.ini)"},
      {R"(C:\Game\Sav*)", R"(C:\Game\Saves|C:\Game\Saves2)"},
      {R"(C:\Game\Sav*\sub)", R"(C:\Game\Saves\sub)"},
      {R"(C:\Game\Sav*\SUB\*)", R"(C:\Game\Saves\SUB\deep.sav)"},
      {R"(C:\Game\**\*.sav)", R"(C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)"},
      {R"(C:\Game\Saves\..\Config\*.ini)", R"(C:\Game\Config\a.ini)"},
      {R"(C:\Game\Saves\slot1.sav)", R"(C:\Game\Saves\slot1.sav)"},
      // A real name with brackets is read as a class and matches nothing.
      {R"(C:\Game\Saves\[x].dat)", ""},
      {R"(C:\Game\Saves\*.sav\x)", ""},
      {R"(C:\Game\Nope\*)", ""},
      // Malformed patterns, even where no folder exists.
      {R"(C:\Game\[a-)", ""},
      {R"(C:\Nope\[\*)", ""},
      // Only absolute patterns on a drive are evaluated.
      {R"(*\Saves\*.sav)", ""},
      {R"(Game\Saves\*)", ""},
      {R"(\Game\Saves\*)", ""},
      {R"(C:Game\Saves\*)", ""},
      {R"(Q:\*)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strutil::Join(Glob(c.pattern), "|"), c.want) << c.pattern;
  }
}

TEST(GlobTest, ExpandGlobsLeavesPlainPathsUntested) {
  testing::TestMachine m;
  m.File(R"(C:\Game\a.sav)", "a");
  EXPECT_EQ(expandGlobs(R"(C:\Missing\save.dat)"),
            std::vector<std::string>{R"(C:\Missing\save.dat)"});
  EXPECT_EQ(expandGlobs(R"(C:\Game\*.sav)"), std::vector<std::string>{R"(C:\Game\a.sav)"});
  EXPECT_TRUE(expandGlobs(R"(*\Game\*.sav)").empty());
}

TEST(GlobTest, LeadingFoldersRuleOutOnlyMissingNames) {
  testing::TestMachine m;
  m.File(R"(C:\Data\Studio\Game\slot1.sav)", "1")
      .File("C:\\Data\\\u212Aeep\\k.sav", "kelvin sign")  // folds to "keep"
      .File(R"(C:\Data\notes.txt)", "n");
  struct {
    const char* path;
    bool want;
  } cases[] = {
      {R"(C:\Data\Studio\Game\slot1.sav)", true},
      {R"(c:\DATA\studio\GAME\SLOT1.SAV)", true},  // names looked up ignoring case
      {R"(C:/Data/Studio/Game)", true},
      {R"(C:\Data\keep\k.sav)", true},
      {R"(C:\Data\Studio\Game\slot2.sav)", false},
      {R"(C:\Data\Nope\Game\slot1.sav)", false},
      {R"(C:\Missing)", false},
      {R"(C:\Nope\*\slot1.sav)", false},        // the fixed part before the glob
      {R"(C:\Data\*\Game\missing.sav)", true},  // past a glob: left to the stat
      {R"(C:\Data\Nope\..\notes.txt)", true},   // relative steps: left to the stat
      {R"(C:\Data\notes.txt\inside)", true},    // a file cannot be listed
      {R"(Q:\Data)", true},                     // no such drive: left to the stat
      {R"(Data\Studio)", true},
  };
  leadingFolders folders;  // one object for all: listings are reused
  for (const auto& c : cases) {
    const bool got = folders.mayExist(c.path);
    EXPECT_EQ(got, c.want) << c.path;
    if (fs::Exists(c.path)) {
      EXPECT_TRUE(got) << c.path << " exists";
    }
  }
  // Listings are the object's: a folder made afterwards needs a new one.
  m.Dir(R"(C:\Data\Later)");
  EXPECT_FALSE(folders.mayExist(R"(C:\Data\Later)"));
  EXPECT_TRUE(leadingFolders().mayExist(R"(C:\Data\Later)"));
}

// The listings answer a stat only where they say what the stat would: every
// path gets the answer fs::Stat gives, links followed.
TEST(GlobTest, LeadingFoldersStatAsTheFileSystemDoes) {
  testing::TestMachine m;
  m.File(R"(C:\Data\Game\slot1.sav)", "12345")
      .File(R"(C:\Data\Game\Twin)", "upper")
      .File(R"(C:\Data\Game\twin)", "lower, longer")
      .File(R"(C:\Data\Elsewhere\big.sav)", "a longer file")
      .ModTime(R"(C:\Data\Game\slot1.sav)", 1'600'000'000);
  ASSERT_TRUE(fs::Symlink(R"(C:\Data\Elsewhere\big.sav)", R"(C:\Data\Game\link.sav)"));
  ASSERT_TRUE(fs::Symlink(R"(C:\Data\Elsewhere)", R"(C:\Data\Game\linked)"));
  const char* paths[] = {
      R"(C:\Data\Game\slot1.sav)", R"(c:\data\GAME\SLOT1.sav)", R"(C:\Data\Game)",
      R"(C:\Data\Game\link.sav)",  R"(C:\Data\Game\linked)",    R"(C:\Data\Game\TWIN)",
      R"(C:\Data\Game\twin)",      R"(C:\Data\Game\gone.sav)",  R"(C:\Data\Game\*.sav)",
      R"(C:\Data\Game\..\Game)",
  };
  leadingFolders folders;
  for (const char* p : paths) (void)folders.mayExist(p);  // the listings a pass would hold
  for (const char* p : paths) {
    auto want = fs::Stat(p);
    auto got = folders.stat(p);
    ASSERT_EQ(got.has_value(), want.has_value()) << p;
    if (!got) continue;
    EXPECT_EQ(got->name, want->name) << p;
    EXPECT_EQ(got->isDir, want->isDir) << p;
    EXPECT_EQ(got->size, want->size) << p;
    EXPECT_EQ(got->mtimeSec, want->mtimeSec) << p;
  }
}

}  // namespace
}  // namespace velmorant::match

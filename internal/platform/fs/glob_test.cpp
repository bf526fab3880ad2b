#include "internal/platform/fs/glob.h"

#include <gtest/gtest.h>

#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"
#include "internal/util/strings.h"

namespace velmorant::fs {
namespace {

TEST(GlobTest, MatchElementTable) {
  struct {
    const char* pattern;
    const char* name;
    bool want;
    bool folded = false;  // the answer with GlobOptions::foldCase
  } cases[] = {
      {"*", "", true, true},
      {"*", ".hidden", true, true},
      {"a*b*c", "abxbc", true, true},
      {"a*b*c", "abxbcx", false, false},
      {"a**b", "ab", true, true},
      {"*.sav", "x.sav", true, true},
      {"*.SAV", "x.sav", false, true},  // wildcard elements keep letter case unless folded
      {"slot?.sav", "slot1.sav", true, true},
      {"slot?.sav", "slot10.sav", false, false},
      {"?", "\u00e9", true, true},  // one code point, not one byte
      {"[a-c]x", "bx", true, true},
      {"[^a-c]x", "bx", false, false},
      {"[^a-c]x", "dx", true, true},
      {"[\u00e9e]t\u00e9", "\u00e9t\u00e9", true, true},
      {"[ab]*[0-9]", "b-7", true, true},
      {"appmanifest_*.acf", "appmanifest_620.acf", true, true},
      {"appmanifest_*.acf", "appmanifest_620.acf.bak", false, false},
      {"appmanifest_*.acf", "AppManifest_620.acf", false, true},
      {"[A-C]x", "bx", false, true},
      {"\u00c9T\u00c9*", "\u00e9t\u00e9.sav", false, true},
      {"*.item", "a\\b.item", false, false},  // no wildcard takes a separator
      {"a?b", "a/b", false, false},
      {"a[^x]b", "a\\b", false, false},
      {"goggame-?.info", "goggame-1.info", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    auto got = MatchElement(c.pattern, c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    auto folded = MatchElement(c.pattern, c.name, {.foldCase = true});
    ASSERT_TRUE(folded);
    EXPECT_EQ(*folded, c.folded);
  }
  for (const char* bad :
       {"[", "[a", "[]", "[]a]", "[-a]", "[a-]", "[^]", "x[a-", "ok*[z", "[a-", "x["}) {
    for (const char* name : {"a", "y"}) {
      auto got = MatchElement(bad, name);
      ASSERT_FALSE(got) << bad;  // malformed even where the start does not match
      EXPECT_TRUE(Is(got.error(), ErrBadPattern));
    }
  }
}

TEST(GlobTest, GlobTableOverAMachine) {
  velmorant::testing::TestMachine m;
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
    bool bad = false;  // fails with ErrBadPattern
    bool folded = false;
  } cases[] = {
      {R"(C:\Game\Saves\*.sav)", R"(C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)"},
      {R"(C:\Game\Saves\*.sav)",
       R"(C:\Game\Saves\Slot3.SAV|C:\Game\Saves\slot1.sav|C:\Game\Saves\slot2.sav)", false, true},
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
      {R"(C:\Game\[a-)", "", true},
      {R"(C:\Nope\[\*)", "", true},
      // Only absolute patterns on a drive are evaluated.
      {R"(*\Saves\*.sav)", ""},
      {R"(Game\Saves\*)", ""},
      {R"(\Game\Saves\*)", ""},
      {R"(C:Game\Saves\*)", ""},
      {R"(Q:\*)", ""},
      {R"(\\srv\share\*)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = Glob(c.pattern, {.foldCase = c.folded});
    if (c.bad) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrBadPattern));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(strutil::Join(*got, "|"), c.want);
  }
}

// The launchers' use: the folder part of a pattern is a folder from outside
// (the registry, a library list) and takes part like any other.
TEST(GlobTest, PatternCharactersInTheFolderPartTakePart) {
  velmorant::testing::TestMachine m;
  m.File(R"(C:\[x]\a.item)", "literal").File(R"(C:\x\b.item)", "class");
  auto got = Glob(R"(C:\[x]\*.item)");
  ASSERT_TRUE(got);
  EXPECT_EQ(strutil::Join(*got, "|"), R"(C:\x\b.item)");
}

}  // namespace
}  // namespace velmorant::fs

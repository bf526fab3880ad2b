/*
 * Pins down how placeholder values are gathered from the environment and how templates turn into
 * Windows patterns. The rendering tests feed hand-built values to Render, while the two
 * DefaultVars tests set environment variables and compare the fields that come back. A TestMachine
 * has to exist before values are built, since sampleVars and DefaultVars both work from
 * platform::Current(). Known folders sit in a cache that outlives one test, so the test that looks
 * at Documents clears it before and after.
 */
#include "internal/match/templates.h"

#include <gtest/gtest.h>

#include "internal/platform/machine/machine.h"
#include "internal/testing/test_machine.h"

namespace velmorant::match {
namespace {

// StoreUserID, OS and the XDG fields stay empty, which is why their placeholders render as "*" in
// the table. The user name is read at the moment of the call, so a test that cares about it sets
// USERNAME first.
TemplateVars sampleVars() {
  TemplateVars v;
  v.Base = R"(D:\Games\Foo)";
  v.GameName = "Foo";
  v.WinAppData = R"(C:\users\tester\AppData\Roaming)";
  v.WinLocalAppData = R"(C:\users\tester\AppData\Local)";
  v.WinLocalAppDataLow = R"(C:\users\tester\AppData\LocalLow)";
  v.WinDocuments = R"(C:\users\tester\Documents)";
  v.WinPublic = R"(C:\users\Public)";
  v.WinDir = R"(C:\windows)";
  v.WinProgramData = R"(C:\ProgramData)";
  v.Home = R"(C:\users\tester)";
  v.Root = v.Home;
  // The user name as the machine's values carry it (USERNAME).
  v.OSUserName = DefaultVars(*platform::Current(), "", "").OSUserName;
  return v;
}

// Placeholder names are case-sensitive: "<WinAppData>" is unknown and gives "*" although
// "<winAppData>" has a value. A span runs from a "<" to the next ">", so "<a<b>/x" is one span and
// gives "*\x", while the lone "<" in "a<b" stays. Values are pasted in whole, even a second drive
// path in the middle.
TEST(TemplatesTest, RenderTable) {
  testing::TestMachine m;
  m.Env("USERNAME", "ann");
  TemplateVars full = sampleVars();
  TemplateVars bare = full;
  // With Base and GameName empty, "<base>/<game>/save" must give "*\*\save": an empty game name
  // renders like any other empty value and is not refused as unsafe.
  bare.Base = "";
  bare.GameName = "";
  bare.WinLocalAppData = "";
  bare.WinLocalAppDataLow = "";
  struct {
    const char* tmpl;
    const TemplateVars* vars;
    const char* want;
  } cases[] = {
      {"<base>/Saves/*.sav", &full, R"(D:\Games\Foo\Saves\*.sav)"},
      {"<base>/Saves/*.sav", &bare, R"(*\Saves\*.sav)"},
      {"<root>/userdata/<storeUserId>/remote", &full, R"(C:\users\tester\userdata\*\remote)"},
      {"<home>/a<b", &full, R"(C:\users\tester\a<b)"},
      {"<xdgData>/pebble-garden", &full, R"(*\pebble-garden)"},
      {"<home>/<xdgConfig>/x/<regHkcu>", &full, R"(C:\users\tester\*\x\*)"},
      {"<winLocalAppData>/Studio", &bare, R"(*\Studio)"},
      {"<winLocalAppDataLow>/Studio", &bare, R"(*\Studio)"},
      {"<winLocalAppDataLow>/Studio", &full, R"(C:\users\tester\AppData\LocalLow\Studio)"},
      {"<winAppData>/<winDocuments>", &full,
       R"(C:\users\tester\AppData\Roaming\C:\users\tester\Documents)"},
      {"<winPublic>/<winDir>/<winProgramData>", &full,
       R"(C:\users\Public\C:\windows\C:\ProgramData)"},
      {"<os>/<WinAppData>/<base><base>", &full, R"(*\*\D:\Games\FooD:\Games\Foo)"},
      {"<winDocuments>/<osUserName>.cfg", &full, R"(C:\users\tester\Documents\ann.cfg)"},
      {"<base>/<game>/save", &full, R"(D:\Games\Foo\Foo\save)"},
      {"<base>/<game>/save", &bare, R"(*\*\save)"},
      {"a<b>c<d>e/f", &full, R"(a*c*e\f)"},
      {"<a<b>/x", &full, R"(*\x)"},
      {"~Library/plain", &full, R"(~Library\plain)"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.tmpl, *c.vars);
    // Ends the test before the dereference below, which needs a value.
    ASSERT_TRUE(got) << c.tmpl;
    EXPECT_EQ(*got, c.want) << c.tmpl;
  }
}

// Only a whole name of "." or ".." is refused, so "Foo..Bar" passes, as does a name with ":",
// whereas one slash of either kind is enough to fail.
TEST(TemplatesTest, GameNameMustBeOneFolderName) {
  testing::TestMachine m;
  TemplateVars v = sampleVars();
  struct {
    const char* game;
    bool ok;
  } cases[] = {
      {"Foo", true}, {"Foo..Bar", true},         {"Foo: Bar", true}, {"..", false},
      {".", false},  {"..\\..\\Windows", false}, {"a/b", false},     {"a\\b", false},
  };
  for (const auto& c : cases) {
    v.GameName = c.game;
    auto got = Render("<winAppData>/<game>/saves", v);
    EXPECT_EQ(got.has_value(), c.ok) << c.game;
    if (!got) {
      EXPECT_TRUE(Is(got.error(), ErrUnsafeGameName)) << got.error().message();
    }
  }
  // A template without "<game>" does not look at the name.
  v.GameName = "..";
  EXPECT_TRUE(Render("<winAppData>/x", v).has_value());
}

TEST(TemplatesTest, ReplaceAllString) {
  simpleRegex re;
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},       {"no spans", "no spans"}, {"<a>", "#"},    {"x<a>y<b c/d>z", "x#y#z"},
      {"x<y", "x<y"}, {"x>y<z", "x>y<z"},       {"<<a>>", "#>"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(re.ReplaceAllString(in, "#"), want) << in;
  // A replacement holding a span is not expanded again.
  EXPECT_EQ(re.ReplaceAllString("<a><b>", "<x>"), "<x><x>");
}

TEST(TemplatesTest, DefaultVarsFromTheMachine) {
  testing::TestMachine m;
  m.Env("APPDATA", R"(C:\users\tester\AppData\Roaming)")
      .Env("LOCALAPPDATA", R"(C:\users\tester\AppData\Local)")
      .Env("PUBLIC", "C:/Users//Public/")
      .Env("SystemRoot", R"(C:\windows)")
      .Env("PROGRAMDATA", R"(D:\ProgramData)")
      .Env("USERPROFILE", R"(C:\users\tester)");
  // Must come after the variables are set and before DefaultVars, so that a Documents folder
  // cached under an earlier environment is not compared here.
  platform::ResetKnownFolderCacheForTests();
  TemplateVars v = DefaultVars(*platform::Current(), "Foo", R"(D:\Games\Foo)");
  EXPECT_EQ(v.Base, R"(D:\Games\Foo)");
  EXPECT_EQ(v.GameName, "Foo");
  EXPECT_EQ(v.StoreUserID, "");
  EXPECT_EQ(v.OS, "");
  EXPECT_EQ(v.WinAppData, R"(C:\users\tester\AppData\Roaming)");
  EXPECT_EQ(v.WinLocalAppData, R"(C:\users\tester\AppData\Local)");
  // No variable is set for LocalLow; it is expected next to the LOCALAPPDATA folder.
  EXPECT_EQ(v.WinLocalAppDataLow, R"(C:\users\tester\AppData\LocalLow)");
  EXPECT_EQ(v.WinDocuments, platform::DocumentsDir());
  EXPECT_FALSE(v.WinDocuments.empty());
  EXPECT_EQ(v.WinPublic, R"(C:\Users\Public)");
  EXPECT_EQ(v.WinDir, R"(C:\windows)");
  EXPECT_EQ(v.WinProgramData, R"(D:\ProgramData)");
  EXPECT_EQ(v.Home, R"(C:\users\tester)");
  EXPECT_EQ(v.Root, v.Home);
  // Keeps this machine's folders from reaching later tests through the cache.
  platform::ResetKnownFolderCacheForTests();
}

// The per-user folders have no fallback and stay empty even though USERPROFILE is set, while the
// machine-wide ones fall back to fixed paths on drive C.
TEST(TemplatesTest, DefaultVarsWhenTheVariablesAreEmpty) {
  testing::TestMachine m;
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "PUBLIC", "SystemRoot", "PROGRAMDATA"})
    m.Env(name, "");
  m.Env("USERPROFILE", R"(C:\users\tester)");
  TemplateVars v = DefaultVars(*platform::Current(), "Foo", "");
  EXPECT_EQ(v.WinAppData, "");
  EXPECT_EQ(v.WinLocalAppData, "");
  EXPECT_EQ(v.WinLocalAppDataLow, "");
  EXPECT_EQ(v.WinPublic, R"(C:\Users\Public)");
  EXPECT_EQ(v.WinDir, R"(C:\Windows)");
  EXPECT_EQ(v.WinProgramData, R"(C:\ProgramData)");
  auto low = Render("<winLocalAppDataLow>/Studio", v);
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, R"(*\Studio)");
}

}  // namespace
}  // namespace velmorant::match

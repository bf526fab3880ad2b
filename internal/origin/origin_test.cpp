#include "internal/origin/origin.h"

#include <gtest/gtest.h>

#include "internal/testing/test_machine.h"

namespace velmorant::origin {
namespace {

constexpr auto HKCR = platform::Hive::ClassesRoot;
constexpr auto HKCU = platform::Hive::CurrentUser;

TEST(Presence, CacheIsEmptiedAfterSixtySeconds) {
  testing::TestMachine m;
  FakeClock clock;
  PresenceCache cache(clock);
  EXPECT_FALSE(cache.ClientPresent("steam"));
  EXPECT_TRUE(cache.ClientPresent("standalone"));  // no client to look for
  EXPECT_TRUE(cache.ClientPresent("minecraft"));

  m.RegString(HKCR, "steam", "URL Protocol", "");  // the client is installed meanwhile
  clock.Advance(std::chrono::seconds(60));
  EXPECT_FALSE(cache.ClientPresent("steam"));  // still the cached answer
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(cache.ClientPresent("steam"));  // 61 s: emptied and read again
}

TEST(Presence, SchemesAndValueTypes) {
  testing::TestMachine m;
  m.RegString(HKCR, "origin2", "URL Protocol", "");  // EA's second scheme
  m.RegDword(HKCR, "goggalaxy", "URL Protocol", 1);  // a number does not count
  m.RegString(HKCR, "uplay", "Other", "x");          // no URL Protocol value
  m.RegExpandString(HKCU, "Software\\Classes\\battlenet", "URL Protocol", "%x%");  // per-user
  FakeClock clock;
  PresenceCache cache(clock);
  struct Case {
    const char* kind;
    bool present;
  };
  for (const Case& c : {Case{"ea", true},
                        {"gog", false},
                        {"ubisoft", false},
                        {"battlenet", true},
                        {"epic", false},
                        {"riot", false},
                        {"xbox", true},
                        {"", true}}) {
    EXPECT_EQ(cache.ClientPresent(c.kind), c.present) << c.kind;
  }
}

TEST(BuildMarkers, Table) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, bool>> entries;  // relative path, is folder
    const char* build;
  };
  const Case cases[] = {
      {"nothing", {{"game.exe", false}}, ""},
      {"ea marker wins over gog",
       {{"__Installer\\installerdata.xml", false}, {"goggame-1207.info", false}},
       "ea"},
      {"ea marker that is a folder", {{"__Installer\\installerdata.xml", true}}, ""},
      {"gog", {{"goggame-1207.info", false}}, "gog"},
      {"gog info in a sub-folder does not count", {{"x\\goggame-1.info", false}}, ""},
      {"epic", {{".egstore", true}}, "epic"},
      {"epic marker that is a file", {{".egstore", false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestMachine m;
    m.Dir("C:\\G");
    for (auto [rel, isDir] : c.entries) {
      std::string p = std::string("C:\\G\\") + rel;
      if (isDir)
        m.Dir(p);
      else
        m.File(p, "x");
    }
    EXPECT_EQ(Build("C:\\G"), c.build);
  }
  EXPECT_EQ(Build(""), "");
}

TEST(BuildMarkers, PatternCharactersInTheRootTakePart) {
  testing::TestMachine m;
  m.Dir("C:\\[x]").File("C:\\x\\goggame-1.info", "x");
  // The root is joined into the pattern: "[x]" is a class that matches the
  // folder "x", whose marker is then found.
  EXPECT_EQ(Build("C:\\[x]"), "gog");
  EXPECT_EQ(Build("C:\\[x"), "");  // malformed pattern: no match
}

TEST(Annotate, BuildOnlyForUnclaimedSources) {
  testing::TestMachine m;
  m.File("C:\\G\\goggame-1.info", "x").RegString(HKCR, "steam", "URL Protocol", "");
  FakeClock clock;
  PresenceCache cache(clock);
  domain::Installation steam{.Source = "steam", .RootPath = "C:\\G"};
  Annotate(&steam, cache);
  EXPECT_TRUE(steam.ClientPresent);
  EXPECT_EQ(steam.Build, "");
  for (const char* src : {"", "pirate", "repack", "unknown", "standalone"}) {
    domain::Installation inst{.Source = src, .RootPath = "C:\\G"};
    Annotate(&inst, cache);
    EXPECT_EQ(inst.Build, "gog") << src;
    EXPECT_TRUE(inst.ClientPresent) << src;
  }
  Annotate(nullptr, cache);  // nothing happens
}

}  // namespace
}  // namespace velmorant::origin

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
  EXPECT_FALSE(cache.ClientPresent(*platform::Current(), "steam"));
  EXPECT_TRUE(cache.ClientPresent(*platform::Current(), "standalone"));  // no client to look for
  EXPECT_TRUE(cache.ClientPresent(*platform::Current(), "minecraft"));

  m.RegString(HKCR, "steam", "URL Protocol", "");  // the client is installed meanwhile
  clock.Advance(std::chrono::seconds(60));
  EXPECT_FALSE(cache.ClientPresent(*platform::Current(), "steam"));  // still the cached answer
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(cache.ClientPresent(*platform::Current(), "steam"));  // 61 s: emptied and read again
}

// The schemes are read from the machine handed in: one that is not the
// process-wide one (a later one stands there) still shows its clients.
TEST(Presence, TheMachineHandedInIsRead) {
  testing::TestMachine m;
  m.RegString(HKCR, "steam", "URL Protocol", "");
  const std::shared_ptr<const platform::Machine> handed = m.machine();
  testing::TestMachine later;
  FakeClock clock;
  EXPECT_FALSE(PresenceCache(clock).ClientPresent(*platform::Current(), "steam"));
  EXPECT_TRUE(PresenceCache(clock).ClientPresent(*handed, "steam"));
  EXPECT_TRUE(protocolRegistered(*handed, "steam"));
  EXPECT_FALSE(protocolRegistered(*platform::Current(), "steam"));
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
    EXPECT_EQ(cache.ClientPresent(*platform::Current(), c.kind), c.present) << c.kind;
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
  Annotate(*platform::Current(), &steam, cache);
  EXPECT_TRUE(steam.ClientPresent);
  EXPECT_EQ(steam.Build, "");
  for (const char* src : {"", "pirate", "repack", "unknown", "standalone"}) {
    domain::Installation inst{.Source = src, .RootPath = "C:\\G"};
    Annotate(*platform::Current(), &inst, cache);
    EXPECT_EQ(inst.Build, "gog") << src;
    EXPECT_TRUE(inst.ClientPresent) << src;
  }
  Annotate(*platform::Current(), nullptr, cache);  // nothing happens
}

}  // namespace
}  // namespace velmorant::origin

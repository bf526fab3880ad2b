/*
 * Checks how a handler's command line is cut down to a program and how registry entries turn into
 * client records. The fixture holds a fake machine that also stands as the process-wide one, so a
 * handler written to it is seen through platform::Current(). Handlers have to be registered before
 * DetectClients runs, because each call reads the registry afresh and returns plain copies.
 */
#include "internal/stores/clients.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/testing/test_machine.h"

namespace velmorant::stores {
namespace {

using platform::Hive;

// An unquoted path is cut at its first space even inside a folder name, so "C:\Program
// Files\EA\..." yields "C:\Program". The unterminated case keeps its leading quote.
TEST(ExeFromCommandTest, Table) {
  struct {
    const char* command;
    const char* want;
  } cases[] = {
      {R"("C:\Program Files (x86)\Steam\steam.exe" -- "%1")",
       R"(C:\Program Files (x86)\Steam\steam.exe)"},
      {R"(C:\Program Files\EA\EADesktop.exe "%1")", R"(C:\Program)"},
      {R"(  C:\GOG\GalaxyClient.exe  )", R"(C:\GOG\GalaxyClient.exe)"},
      {R"("C:\unterminated.exe %1)", R"("C:\unterminated.exe)"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exeFromCommand(c.command), c.want) << c.command;
}

class ClientsTest : public ::testing::Test {
 protected:
  // Writes the "URL Protocol" marker as well as the command, though detection looks only at the
  // command's default value.
  void handler(const std::string& scheme, const std::string& command) {
    m.RegString(Hive::ClassesRoot, scheme, "URL Protocol", "");
    m.RegString(Hive::ClassesRoot, scheme + "\\shell\\open\\command", "", command);
  }
  testing::TestMachine m;
};

TEST_F(ClientsTest, NothingInstalled) {
  EXPECT_EQ(nlohmann::json(DetectClients(*platform::Current())), nlohmann::json::parse(R"([
    {"store":"steam","installed":false,"exePath":"","openUri":"steam://open/main",
     "downloadUrl":"https://store.steampowered.com/about/"},
    {"store":"gog","installed":false,"exePath":"","openUri":"goggalaxy://",
     "downloadUrl":"https://www.gog.com/galaxy"},
    {"store":"epic","installed":false,"exePath":"","openUri":"com.epicgames.launcher://",
     "downloadUrl":"https://store.epicgames.com/download"},
    {"store":"ea","installed":false,"exePath":"","openUri":"",
     "downloadUrl":"https://www.ea.com/ea-app"}])"));
}

TEST_F(ClientsTest, HandlersInThePrefixAndOnTheDesktop) {
  handler("steam", R"("C:\Steam\steam.exe" -- "%1")");
  handler("origin", R"("C:\Origin\Origin.exe" "%1")");
  handler("origin2", "");  // a key without a command does not count
  handler("goggalaxy", R"(  C:\GOG\GalaxyClient.exe)");
  std::vector<ClientStatus> got = DetectClients(*platform::Current());
  ASSERT_EQ(got.size(), 4u);
  struct {
    bool installed;
    const char* exe;
    const char* open;
  } want[] = {
      {true, R"(C:\Steam\steam.exe)", "steam://open/main"},
      {true, R"(C:\GOG\GalaxyClient.exe)", "goggalaxy://"},
      {false, "", "com.epicgames.launcher://"},
      {true, R"(C:\Origin\Origin.exe)", "origin://"},
  };
  // Records are compared by position, so the expected rows have to follow the table's order:
  // Steam, GOG, Epic, EA.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].installed, want[i].installed) << got[i].store;
    EXPECT_EQ(got[i].exePath, want[i].exe) << got[i].store;
    EXPECT_EQ(got[i].openUri, want[i].open) << got[i].store;
  }

  handler("link2ea", R"(C:\EA\EADesktop.exe %1)");  // the first scheme of the row wins
  // The "origin" handler is still registered here, so the changed result shows that "link2ea" is
  // tried before it, not that it is the sole candidate.
  got = DetectClients(*platform::Current());
  EXPECT_EQ(got[3].exePath, R"(C:\EA\EADesktop.exe)");
  EXPECT_EQ(got[3].openUri, "link2ea://");
}

// The clients are read from the machine handed in: a machine that is not
// the process-wide one (a later one stands there) still shows its own.
TEST_F(ClientsTest, TheMachineHandedInIsRead) {
  handler("steam", R"("C:\Steam\steam.exe" -- "%1")");
  const std::shared_ptr<const platform::Machine> handed = m.machine();
  testing::TestMachine later;
  // This guards the test itself: the later machine has no handlers, so the Steam record found
  // below can only come from the machine handed in.
  EXPECT_FALSE(DetectClients(*platform::Current())[0].installed);
  const std::vector<ClientStatus> got = DetectClients(*handed);
  EXPECT_TRUE(got[0].installed);
  EXPECT_EQ(got[0].exePath, R"(C:\Steam\steam.exe)");
}

}  // namespace
}  // namespace velmorant::stores

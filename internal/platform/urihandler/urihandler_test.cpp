// Which URL schemes count as registered: the prefix's classes root with a
// "URL Protocol" value, or a default handler the desktop names.
#include "internal/platform/urihandler/urihandler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::urihandler {
namespace {

using platform::Hive;

// The desktop's handler table lives in a private XDG folder for the test.
class URIHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(xdg.path() + "/cfg");
    std::filesystem::create_directories(xdg.path() + "/data/applications");
    std::ofstream(xdg.path() + "/cfg/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/vmdesk=vmdesk.desktop\n";
    std::ofstream(xdg.path() + "/data/applications/vmdesk.desktop")
        << "[Desktop Entry]\nType=Application\nName=vmdesk\nExec=/bin/true %u\n"
           "MimeType=x-scheme-handler/vmdesk;\n";
    setenv("XDG_CONFIG_HOME", (xdg.path() + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (xdg.path() + "/data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  testing::TempDir xdg;
  testing::TestMachine m;
};

TEST_F(URIHandlerTest, RegisteredInThePrefixOrOnTheDesktop) {
  m.RegString(Hive::LocalMachine, "Software\\Classes\\vmgame", "URL Protocol", "")
      .RegString(Hive::CurrentUser, "Software\\Classes\\VmUser", "URL Protocol", "")
      .RegString(Hive::LocalMachine, "Software\\Classes\\vmnoproto", "", "URL:thing")
      .RegDword(Hive::LocalMachine, "Software\\Classes\\vmdword", "URL Protocol", 1);
  struct Case {
    const char* scheme;
    bool want;
  };
  const Case cases[] = {
      {"vmgame", true},      // an empty "URL Protocol" text counts
      {"vmuser", true},      // the user's classes, any letter case
      {"vmnoproto", false},  // the key exists without "URL Protocol"
      {"vmdword", false},    // not a text value
      {"vmdesk", true},      // the desktop names a handler
      {"vmnothing", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(System()->Registered(c.scheme), c.want) << c.scheme;
}

TEST(SchemeOfTest, TextBeforeTheFirstColon) {
  EXPECT_EQ(SchemeOf("steam://rungameid/1"), "steam");
  EXPECT_EQ(SchemeOf("com.epicgames.launcher://apps/x?action=launch"), "com.epicgames.launcher");
  EXPECT_EQ(SchemeOf(":nothing"), ":nothing");
  EXPECT_EQ(SchemeOf("plain"), "plain");
  EXPECT_EQ(SchemeOf("a:b:c"), "a");
}

}  // namespace
}  // namespace velmorant::urihandler

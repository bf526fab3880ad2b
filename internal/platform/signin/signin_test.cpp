// The autostart entry in a temporary config folder: quoting that survives a
// round trip, the registered test's rows and removal.
#include "internal/platform/signin/signin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "internal/testing/hostile_files.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::platform::signin {
namespace {

// Each test gets a temporary folder of its own as the config folder, so the user's real autostart
// entry is never touched.
class SigninTest : public ::testing::Test {
 protected:
  std::string entry() const { return EntryIn(dir_.path()); }
  // The result of mkdir is ignored because tests call this repeatedly and the folder then exists.
  // The text replaces what the entry held before.
  void writeEntry(const std::string& text) {
    ::mkdir(dir_.Sub("autostart").c_str(), 0755);
    std::ofstream(entry()) << text;
  }
  testing::TempDir dir_;
};

// Between them the paths hold every character that ExecValue treats specially except the line
// ends: quotes, '$', backslash, '`', '%' and a tab.
TEST(ExecQuotingTest, PathsSurviveTheRoundTrip) {
  const std::string paths[] = {
      "/home/me/.local/share/velmorant/bin/velmorant-watchdog",
      "/home/my games/$HOME/100%/\"quoted\"/back\\slash/`tick`/velmorant-watchdog",
      "/tmp/%f %u/tab\there",
  };
  for (const auto& p : paths) {
    auto args = ExecArgs(ExecValue(p));
    // Exactly one argument shows that the spaces in the path did not split it.
    ASSERT_EQ(args.size(), 1u) << ExecValue(p);
    EXPECT_EQ(args[0], p) << ExecValue(p);
  }
}

TEST(ExecQuotingTest, ReservedCharactersAreEscapedAsTheDesktopEntryRulesSay) {
  // '$' escaped inside the quotes, then that backslash escaped as a string
  // value; '%' doubled; a literal backslash becomes four.
  EXPECT_EQ(ExecValue("/a b/$x%\\\""), R"("/a b/\\$x%%\\\\\\"")");
  // Covers a line that ExecValue did not write: an unquoted argument, a quoted one with a space,
  // and a field code that must come back unchanged.
  EXPECT_EQ(ExecArgs(R"(/usr/bin/prog "two words" %f)"),
            (std::vector<std::string>{"/usr/bin/prog", "two words", "%f"}));
}

// The program's path has a space in it and names no existing file; Register writes the entry
// without looking for the program.
TEST_F(SigninTest, RegisterWritesAnEntryThatIsRegistered) {
  const std::string prog = dir_.Sub("my bin/velmorant-watchdog");
  ASSERT_TRUE(Register(entry(), prog));
  EXPECT_EQ(entry(), dir_.Sub("autostart/velmorant-shell.desktop"));
  struct stat st {};
  ASSERT_EQ(::stat(entry().c_str(), &st), 0);
  // A file from mkstemp starts as 0600, so this shows that the mode was widened before the entry
  // was put in place.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(entry());
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "[Desktop Entry]");
  auto on = IsRegistered(entry(), prog);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_TRUE(*on);
  // A longer path with the same beginning must not count as this program.
  auto other = IsRegistered(entry(), prog + "2");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

// Each row is a whole entry file and whether it starts `prog`. The rows cover letter case, white
// space inside the quotes, further arguments, the Hidden key, and an Exec key that is absent or
// stands in another group.
TEST_F(SigninTest, RegisteredRows) {
  const std::string prog = "/home/me/bin/velmorant-watchdog";
  struct Row {
    const char* name;
    std::string text;
    bool want;
  } rows[] = {
      {"exact", "[Desktop Entry]\nType=Application\nExec=/home/me/bin/velmorant-watchdog\n", true},
      {"other case", "[Desktop Entry]\nExec=/HOME/Me/BIN/Velmorant-Watchdog\n", true},
      {"spaces inside quotes", "[Desktop Entry]\nExec=\"  /home/me/bin/velmorant-watchdog \"\n",
       true},
      {"with arguments", "[Desktop Entry]\nExec=/home/me/bin/velmorant-watchdog --x\n", true},
      {"hidden", "[Desktop Entry]\nHidden=true\nExec=/home/me/bin/velmorant-watchdog\n", false},
      {"hidden false", "[Desktop Entry]\nHidden=false\nExec=/home/me/bin/velmorant-watchdog\n",
       true},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/steam\n", false},
      {"no exec", "[Desktop Entry]\nType=Application\n", false},
      {"exec of another group", "[Other]\nExec=/home/me/bin/velmorant-watchdog\n", false},
  };
  for (const auto& r : rows) {
    // Every row overwrites the same file, so nothing is left over from the row before.
    writeEntry(r.text);
    auto on = IsRegistered(entry(), prog);
    ASSERT_TRUE(on) << r.name << ": " << on.error().message();
    EXPECT_EQ(*on, r.want) << r.name;
  }
}

// An entry that is a FIFO, a link to /dev/zero or a huge file is an error at
// once: never a wait, never a read to the end.
TEST_F(SigninTest, AnEntryThatIsNotAPlainSmallFileIsAnError) {
  // Called for the autostart folder it creates, in which the hostile files are then planted.
  writeEntry("");
  for (testing::Hostile h : testing::kHostileFiles) {
    testing::PlantHostile(entry(), h);
    auto on = IsRegistered(entry(), "/x/velmorant-watchdog");
    // The Result itself has to be an error; a plain "not registered" would hide that the entry
    // could not be read.
    ASSERT_FALSE(on) << testing::Name(h);
    EXPECT_TRUE(on.error().message().starts_with("read autostart entry " + entry() + ": "))
        << testing::Name(h) << ": " << on.error().message();
  }
}

// Absence is a normal state for both calls: false for the question, success for the removal. The
// second half then removes an entry that does exist and checks that the file is gone.
TEST_F(SigninTest, MissingEntryIsNotRegisteredAndUnregisterSucceeds) {
  auto on = IsRegistered(entry(), "/x/velmorant-watchdog");
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_FALSE(*on);
  EXPECT_TRUE(Unregister(entry()));
  ASSERT_TRUE(Register(entry(), "/x/velmorant-watchdog"));
  ASSERT_TRUE(Unregister(entry()));
  EXPECT_NE(::access(entry().c_str(), F_OK), 0);
}

// Unlike a missing entry, a folder in its place exists but can't be read as a file, so the answer
// is an error and not false.
TEST_F(SigninTest, UnreadableEntryIsAnError) {
  ::mkdir(dir_.Sub("autostart").c_str(), 0755);
  ::mkdir(entry().c_str(), 0755);  // a folder where the file belongs
  auto on = IsRegistered(entry(), "/x/velmorant-watchdog");
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().message().find("read autostart entry " + entry()), std::string::npos)
      << on.error().message();
}

TEST(EntryPathTest, ConfigHomeElseHomeForARelativeConfigHome) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const bool hadXdg = xdg != nullptr;
  // Copied into a string, as the pointer from getenv may no longer hold after the setenv below.
  const std::string savedXdg = hadXdg ? xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  auto own = EntryPath();
  ASSERT_TRUE(own);
  // The slash at the end of "/cfg/" must not be doubled in the path.
  EXPECT_EQ(*own, "/cfg/autostart/velmorant-shell.desktop");
  // A relative value is passed over, so the path must now come from HOME.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", "/home/someone", 1);
  auto path = EntryPath();
  setenv("HOME", saved.c_str(), 1);
  if (hadXdg)
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // Checked after the variables are put back, so a failure here doesn't leave the changed ones to
  // other tests.
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/home/someone/.config/autostart/velmorant-shell.desktop");
}

}  // namespace
}  // namespace velmorant::platform::signin

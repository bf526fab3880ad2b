// The watchdog program end to end: a copy of it in a temporary bin folder
// runs a stand-in program (a shell script named by target.txt) and its
// sign-in entry lives in a temporary config folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/watchdog/child.h"
#include "internal/platform/signin/signin.h"
#include "internal/testing/child.h"
#include "internal/testing/file_watch.h"
#include "internal/testing/hostile_files.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/x_server.h"

// Xlib last: its macros (Status, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmorant {
namespace {

using namespace std::chrono_literals;

class WatchdogRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    unsetenv("DISPLAY");
    watchdog_ = bin_.Sub("velmorant-watchdog");
    std::filesystem::copy_file(VELMORANT_WATCHDOG, watchdog_);
    entry_ = platform::signin::EntryIn(config_.path());
    ASSERT_TRUE(platform::signin::Register(entry_, watchdog_));
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // The stand-in program: `body` after a line that records each start with
  // the VT_SHELL_MODE it saw. target.txt ends with a line end here, which the
  // watchdog must tolerate.
  void standIn(const std::string& body) {
    const std::string script = bin_.Sub("stand in.sh");
    std::ofstream(script) << "#!/bin/sh\necho \"start $VT_SHELL_MODE\" >> '" << log() << "'\n"
                          << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(bin_.Sub("target.txt")) << script << "\n";
  }
  std::string log() const { return work_.Sub("starts.log"); }
  std::vector<std::string> starts() const {
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool registered() { return platform::signin::IsRegistered(entry_, watchdog_).value_or(true); }

  pid_t start() {
    auto pid = testing::detail::spawn({watchdog_}, -1, -1);
    EXPECT_TRUE(pid) << pid.error().message();
    return pid.value_or(-1);
  }
  // Waits for the watchdog to end; its exit code.
  static int finish(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TempDir bin_, config_, work_;
  std::string watchdog_, entry_;
};

// A target.txt that is a FIFO, a link to /dev/zero or a huge file is an
// error at once, not a silent wait or a read to the end.
TEST(ReadTargetTest, ATargetFileThatIsNotAPlainSmallFileIsAnError) {
  testing::TempDir dir;
  for (testing::Hostile h : testing::kHostileFiles) {
    testing::PlantHostile(dir.Sub("target.txt"), h);
    auto t = watchdog::ReadTarget(dir.path());
    ASSERT_FALSE(t) << testing::Name(h);
    EXPECT_NE(t.error().message().find(dir.Sub("target.txt")), std::string::npos)
        << t.error().message();
  }
}

TEST_F(WatchdogRunTest, RestartCodeRunsTheProgramAgainInShellMode) {
  standIn("[ \"$(wc -l < '" + log() + "')\" -eq 1 ] && exit 42\nexit 0");
  EXPECT_EQ(finish(start()), 0);
  EXPECT_EQ(starts(), (std::vector<std::string>{"start 1", "start 1"}));
  EXPECT_TRUE(registered());  // an ordinary end keeps shell mode
}

TEST_F(WatchdogRunTest, ThreeDeathsBySignalLeaveShellMode) {
  standIn("kill -KILL $$");
  EXPECT_EQ(finish(start()), 1);
  EXPECT_EQ(starts().size(), 3u);  // no fourth start
  EXPECT_FALSE(registered());
}

// A program that lost its display ends with code 1: while shell mode is
// registered that is a crash like a signal.
TEST_F(WatchdogRunTest, ThreeEndsWithAnErrorCodeInShellModeLeaveIt) {
  standIn("exit 1");
  EXPECT_EQ(finish(start()), 1);
  EXPECT_EQ(starts().size(), 3u);
  EXPECT_FALSE(registered());
}

TEST_F(WatchdogRunTest, WithoutTargetFileNothingStarts) {
  EXPECT_EQ(finish(start()), 2);
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(registered());
}

TEST_F(WatchdogRunTest, EmergencyKeyEndsProgramAndWatchdog) {
  auto x = testing::XServer::Start();
  if (!x && testing::ToolAbsent(x.error())) GTEST_SKIP() << x.error().message();
  ASSERT_TRUE(x) << x.error().message();
  setenv("DISPLAY", (*x)->Display().c_str(), 1);
  Display* d = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(d, nullptr);

  // The program says when it runs (the key is grabbed before it starts) and
  // then waits until it is ended.
  standIn("echo $$ > '" + work_.Sub("pid") + "'\ntouch '" + work_.Sub("ready") +
          "'\nexec tail -f /dev/null");
  auto ready = testing::FileWatch::Created(work_.path(), "ready");
  pid_t wd = start();
  ASSERT_TRUE(ready.Wait(20s));
  pid_t program = 0;
  std::ifstream(work_.Sub("pid")) >> program;
  ASSERT_GT(program, 0);

  auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
  };
  for (KeySym k : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F12}) key(k, true);
  for (KeySym k : {XK_F12, XK_Shift_L, XK_Alt_L, XK_Control_L}) key(k, false);
  XSync(d, False);

  EXPECT_EQ(finish(wd), 0);
  XCloseDisplay(d);
  EXPECT_FALSE(registered());
  EXPECT_EQ(::kill(program, 0), -1);  // the program was ended and reaped
  EXPECT_EQ(starts().size(), 1u);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace velmorant

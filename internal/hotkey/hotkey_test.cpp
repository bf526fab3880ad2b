// The toggle hotkey against a private Xvfb server: registration with its
// fallback, presses sent through XTest, the end of the thread, and a server
// that restarts under the running service.
#include "internal/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal/logging/log.h"
#include "internal/platform/hotkey/hotkeys.h"
#include "internal/testing/x_server.h"
#include "internal/util/clock.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmorant::hotkey {
namespace {

using namespace std::chrono_literals;

// Records the messages logged while it is installed.
class Recorder : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(logging::Level, std::string_view msg,
              const std::vector<logging::Attr>& attrs) override {
    std::lock_guard lock(mu);
    std::string line(msg);
    for (const auto& a : attrs)
      if (a.key == "combo") line += " " + std::get<std::string>(a.value);
    lines.push_back(line);
    cv.notify_all();
  }
  // Waits until `line` was logged `n` times in all (bounded, never a sleep).
  bool WaitFor(const std::string& line, int n = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s,
                       [&] { return std::count(lines.begin(), lines.end(), line) >= n; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests restart the server on its display number.
    auto x = testing::XServer::StartForRestart();
    if (!x) GTEST_SKIP() << x.error().message();
    server_ = std::move(*x);
    d_ = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(d_, nullptr);
    prevLog_ = logging::SetDefault(log_);
  }
  void TearDown() override {
    if (prevLog_) logging::SetDefault(prevLog_);
    if (d_) XCloseDisplay(d_);
    server_.reset();
  }

  std::unique_ptr<Service> Make() {
    return std::make_unique<Service>(
        [this] {
          std::lock_guard lock(mu_);
          ++presses_;
          cv_.notify_all();
        },
        platform::NewX11Hotkeys(server_->Display(), clock_));
  }

  // The server ends under the service (which then waits to connect again)
  // and a new one starts on the same display number. `lost` counts the
  // losses so far, this one included.
  void EndServer(int lost) {
    XCloseDisplay(d_);  // the test's own connection would end the program
    d_ = nullptr;
    server_.reset();
    ASSERT_TRUE(log_->WaitFor("X11 display lost", lost));
    clock_.WaitForSleepers(1);
  }
  void RestartServer(int lost) {
    const std::string display = server_->Display();
    EndServer(lost);
    auto x = testing::XServer::Start(display);
    ASSERT_TRUE(x) << x.error().message();
    server_ = std::move(*x);
    d_ = XOpenDisplay(display.c_str());
    ASSERT_NE(d_, nullptr);
  }

  // Another client takes Ctrl+Alt and the key (a refusal would end the
  // test program through Xlib's default error handler).
  void Hold(KeySym sym) {
    XGrabKey(d_, XKeysymToKeycode(d_, sym), ControlMask | Mod1Mask, DefaultRootWindow(d_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
  }

  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
  }
  // Ctrl+Alt+key pressed `repeats` times while held down, then released.
  void Press(KeySym sym, int repeats = 1) {
    Key(XK_Control_L, true);
    Key(XK_Alt_L, true);
    for (int i = 0; i < repeats; ++i) Key(sym, true);
    Key(sym, false);
    Key(XK_Alt_L, false);
    Key(XK_Control_L, false);
    XSync(d_, False);
  }
  // Waits until the action ran `n` times in all (bounded, never a sleep).
  int WaitPresses(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return presses_ >= n; });
    return presses_;
  }

  FakeClock clock_;  // only the waits to connect again
  std::unique_ptr<testing::XServer> server_;
  Display* d_ = nullptr;
  std::shared_ptr<Recorder> log_ = std::make_shared<Recorder>();
  std::shared_ptr<logging::Handler> prevLog_;
  std::mutex mu_;
  std::condition_variable cv_;
  int presses_ = 0;
};

TEST_F(HotkeyTest, FirstCombinationAndItsPresses) {
  auto hk = Make();
  EXPECT_EQ(hk->Start(), "Ctrl+Alt+Tab");
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"hotkey: registered Ctrl+Alt+Tab"}));

  Press(XK_Tab);
  EXPECT_EQ(WaitPresses(1), 1);
  // Held down with the key repeating: one press.
  Press(XK_Tab, 3);
  // With Caps Lock on the combination still counts.
  Key(XK_Caps_Lock, true);
  Key(XK_Caps_Lock, false);
  Press(XK_Tab);
  EXPECT_EQ(WaitPresses(3), 3);
  // The other combination is not taken by the service.
  Press(XK_grave);
  Press(XK_Tab);
  EXPECT_EQ(WaitPresses(4), 4);

  hk->Stop();
  // Released: another client can have it now.
  Hold(XK_Tab);
  auto again = Make();
  EXPECT_EQ(again->Start(), "Ctrl+Alt+`");
}

TEST_F(HotkeyTest, FallbackWhenTakenAndNoneWhenBothAre) {
  Hold(XK_Tab);
  auto hk = Make();
  EXPECT_EQ(hk->Start(), "Ctrl+Alt+`");
  std::vector<std::string> lines = log_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "hotkey: RegisterHotKey failed Ctrl+Alt+Tab");
  EXPECT_EQ(lines[1], "hotkey: registered Ctrl+Alt+`");
  Press(XK_grave);
  EXPECT_EQ(WaitPresses(1), 1);
  hk->Stop();

  Hold(XK_grave);
  auto none = Make();
  EXPECT_EQ(none->Start(), "");
  EXPECT_EQ(none->Start(), "");  // started once
  none->Stop();                  // the thread has finished: at once
}

TEST_F(HotkeyTest, ConnectsAgainAfterTheServerRestarts) {
  auto hk = Make();
  ASSERT_EQ(hk->Start(), "Ctrl+Alt+Tab");
  Press(XK_Tab);
  EXPECT_EQ(WaitPresses(1), 1);

  ASSERT_NO_FATAL_FAILURE(RestartServer(1));
  clock_.Advance(platform::kReconnectInterval);
  ASSERT_TRUE(log_->WaitFor("X11 display connected again"));
  Press(XK_Tab);
  EXPECT_EQ(WaitPresses(2), 2);

  // Gone again and not back: the fake time stands still, so only the quit
  // can end the wait.
  ASSERT_NO_FATAL_FAILURE(EndServer(2));
  hk->Stop();
}

TEST_F(HotkeyTest, ACombinationTakenDuringTheRestartIsLeftToItsHolder) {
  auto hk = Make();
  ASSERT_EQ(hk->Start(), "Ctrl+Alt+Tab");
  ASSERT_NO_FATAL_FAILURE(RestartServer(1));
  Hold(XK_Tab);  // another client is first on the new server
  clock_.Advance(platform::kReconnectInterval);
  // The refused grab neither ends the program nor the service.
  ASSERT_TRUE(log_->WaitFor("X11 display connected again"));
  hk->Stop();
}

TEST(HotkeyNoDisplay, NothingRegisteredNoCrash) {
  for (const std::string display : {"", ":9999"}) {
    auto hk = std::make_unique<Service>(nullptr, platform::NewX11Hotkeys(display));
    EXPECT_EQ(hk->Start(), "") << display;
    hk->Stop();
  }
  auto never = std::make_unique<Service>(nullptr, platform::NewX11Hotkeys(""));
  never->Stop();  // never started
}

}  // namespace
}  // namespace velmorant::hotkey

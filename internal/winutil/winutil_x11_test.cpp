// The X11 window facility against a private Xvfb server (no window manager):
// windows made here with their owner process, size and title are found by
// the window helpers as they would find a game's window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/platform/windows/windows.h"
#include "internal/testing/x_server.h"
#include "internal/util/clock.h"
#include "internal/winutil/winutil.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmorant::platform {
namespace {

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testing::XServer::Start();
    if (!x) GTEST_SKIP() << x.error().message();
    server_ = std::move(*x);
    setenv("DISPLAY", server_->Display().c_str(), 1);
    d_ = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(d_, nullptr);
    auto ws = OpenX11Windows(server_->Display(), nullptr);
    ASSERT_TRUE(ws) << ws.error().message();
    ws_ = std::move(*ws);
  }
  void TearDown() override {
    ws_.reset();  // drop the X11 connection first
    if (d_) XCloseDisplay(d_);
    server_.reset();
    unsetenv("DISPLAY");
  }

  Window make(int w, int h, unsigned long pid, const char* title, Window transientFor = 0) {
    Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 20, w, h, 0, 0, 0);
    Atom pidAtom = XInternAtom(d_, "_NET_WM_PID", False);
    XChangeProperty(d_, win, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XStoreName(d_, win, title);
    if (transientFor) XSetTransientForHint(d_, win, transientFor);
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }

  std::unique_ptr<testing::XServer> server_;
  Display* d_ = nullptr;
  std::shared_ptr<WindowSystem> ws_;  // the X11 facility over this display
};

TEST(OpenX11Windows, WithoutAReachableDisplayFailsAndSaysWhy) {
  struct Case {
    std::string display;
    std::string want;
  };
  for (const Case& c :
       {Case{"", "no X11 display"}, Case{":64999", "cannot open X11 display :64999"}}) {
    auto ws = OpenX11Windows(c.display, nullptr);
    ASSERT_FALSE(ws) << c.display;
    EXPECT_EQ(ws.error().message(), c.want);
  }
}

TEST_F(X11Test, FindsTheGameWindowAndTheOwnWindow) {
  Window big = make(800, 600, 4242, "Game");
  make(100, 100, 4242, "Splash");
  make(1000, 900, 4242, "Dialog", big);  // owned: never the main window
  make(1200, 1000, 777, "Other");
  Window self = make(1280, 720, 1, "Velmorant");

  winutil::ProcessWindow w = winutil::FindProcessWindow(*ws_, {4242});
  EXPECT_EQ(w.HWND, big);
  EXPECT_EQ(w.PID, 4242u);
  EXPECT_EQ(w.Title, "Game");
  EXPECT_EQ(winutil::findSelf(*ws_), self);
  EXPECT_EQ(winutil::VirtualScreen(*ws_), (winutil::Box{0, 0, 1920, 1080}));

  EXPECT_TRUE(winutil::FitSelfToMonitor(*ws_));
  EXPECT_EQ(winutil::SelfRect(*ws_), (winutil::Box{0, 0, 1920, 1080}));
  EXPECT_FALSE(winutil::FitSelfToMonitor(*ws_));
}

TEST(NearestMonitor, MostOfTheWindowElseTheClosestMonitor) {
  const std::vector<Rect> monitors = {
      {0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {3200, 0, 4224, 768}};
  struct Case {
    const char* name;
    Rect window;
    Rect want;
  } cases[] = {
      {"inside the second", {2000, 100, 2600, 500}, monitors[1]},
      {"across two, mostly on the first", {1500, 0, 2000, 500}, monitors[0]},
      {"across two, mostly on the third", {3100, 0, 3800, 500}, monitors[2]},
      {"below the third, off every screen", {3700, 900, 3900, 1000}, monitors[2]},
      {"nearer the side of the second than the third's bottom",
       {3300, 900, 3500, 1000},
       monitors[1]},
      {"left of every screen", {-500, 10, -100, 200}, monitors[0]},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestMonitor(c.window, monitors), c.want) << c.name;
}

// With several monitors the shell window is fitted to the one it stands on,
// not stretched over the whole desktop.
TEST(X11Monitors, TheWindowIsFittedToTheMonitorItStandsOn) {
  auto x = testing::XServer::StartDummy({{1920, 1080}, {1280, 1024}});
  if (!x) GTEST_SKIP() << x.error().message();
  setenv("DISPLAY", (*x)->Display().c_str(), 1);
  auto opened = OpenX11Windows((*x)->Display(), nullptr);
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<WindowSystem> ws = std::move(*opened);
  Display* d = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(d, nullptr);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 2000, 100, 600, 400, 0, 0, 0);
  unsigned long pid = 1;
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(d, win, "Velmorant");
  XMapWindow(d, win);
  XSync(d, False);

  EXPECT_EQ(ws->MonitorRectNearest(win), (Rect{1920, 0, 3200, 1024}));
  EXPECT_EQ(winutil::VirtualScreen(*ws), (winutil::Box{0, 0, 3200, 1080}));

  ws.reset();  // drop the X11 connection first
  XCloseDisplay(d);
  unsetenv("DISPLAY");
}

TEST_F(X11Test, AWindowThatLeavesAPingUnansweredFor5sIsHung) {
  FakeClock clock{1'700'000'000};
  auto ws = OpenX11Windows(server_->Display(), &clock);
  ASSERT_TRUE(ws) << ws.error().what();
  ws_ = *ws;
  Window game = make(800, 600, 5151, "Game");
  Atom ping = XInternAtom(d_, "_NET_WM_PING", False);
  XSetWMProtocols(d_, game, &ping, 1);
  Window plain = make(800, 600, 5252, "Plain");  // takes no part in pings
  XSync(d_, False);

  EXPECT_FALSE(winutil::FindProcessWindow(*ws_, {5151}).Hung);  // the ping goes out
  clock.Advance(std::chrono::seconds(4));
  EXPECT_FALSE(winutil::FindProcessWindow(*ws_, {5151}).Hung);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(winutil::FindProcessWindow(*ws_, {5151}).Hung);
  EXPECT_FALSE(winutil::FindProcessWindow(*ws_, {5252}).Hung);
  EXPECT_EQ(winutil::FindProcessWindow(*ws_, {5252}).HWND, plain);

  // The game answers (as a toolkit does: the message goes back to the root).
  XEvent ev;
  do {
    XNextEvent(d_, &ev);
  } while (!(ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == ping));
  ev.xclient.window = DefaultRootWindow(d_);
  XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureNotifyMask | SubstructureRedirectMask,
             &ev);
  XSync(d_, False);
  EXPECT_FALSE(winutil::FindProcessWindow(*ws_, {5151}).Hung);
}

TEST_F(X11Test, AWindowThatVanishedIsNoErrorForTheProgram) {
  Window w = make(800, 600, 6161, "Gone");
  XDestroyWindow(d_, w);
  XSync(d_, False);
  // Without our error handler Xlib would end the process here.
  EXPECT_FALSE(ws_->Info(w).has_value());
  ws_->SetForeground(w);
  ws_->Minimize(w);
  EXPECT_EQ(winutil::FindProcessWindow(*ws_, {6161}).HWND, 0u);
  EXPECT_EQ(ws_->FindByTitle("Gone"), 0u);
}

}  // namespace
}  // namespace velmorant::platform

// The X11 window facility against a private Xvfb server (no window manager):
// windows made here with their owner process, size and title are found by
// the window helpers as they would find a game's window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/platform/windows/windows.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/testing/x_server.h"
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
    SetWindows(nullptr);  // rebuilt over this display
  }
  void TearDown() override {
    SetWindows(std::make_shared<FakeWindows>());  // drop the X11 connection first
    if (d_) XCloseDisplay(d_);
    server_.reset();
    unsetenv("DISPLAY");
    SetWindows(nullptr);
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
};

TEST_F(X11Test, FindsTheGameWindowAndTheOwnWindow) {
  Window big = make(800, 600, 4242, "Game");
  make(100, 100, 4242, "Splash");
  make(1000, 900, 4242, "Dialog", big);  // owned: never the main window
  make(1200, 1000, 777, "Other");
  Window self = make(1280, 720, 1, "Velmorant");

  winutil::ProcessWindow w = winutil::FindProcessWindow({4242});
  EXPECT_EQ(w.HWND, big);
  EXPECT_EQ(w.PID, 4242u);
  EXPECT_EQ(w.Title, "Game");
  EXPECT_EQ(winutil::findSelf(), self);
  EXPECT_EQ(winutil::VirtualScreen(), (winutil::Box{0, 0, 1920, 1080}));

  EXPECT_TRUE(winutil::FitSelfToMonitor());
  EXPECT_EQ(winutil::SelfRect(), (winutil::Box{0, 0, 1920, 1080}));
  EXPECT_FALSE(winutil::FitSelfToMonitor());
}

}  // namespace
}  // namespace velmorant::platform

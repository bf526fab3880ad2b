// The X11 window facility against a private Xvfb server (no window manager):
// windows made here with their owner process, size and title are found by
// the window helpers as they would find a game's window.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/platform/windows/windows.h"
#include "internal/platform/windows/windows_fake.h"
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
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1920x1080x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    ASSERT_FALSE(num.empty());
    display_ = ":" + num;
    setenv("DISPLAY", display_.c_str(), 1);
    d_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(d_, nullptr);
    SetWindows(nullptr);  // rebuilt over this display
  }
  void TearDown() override {
    SetWindows(std::make_shared<FakeWindows>());  // drop the X11 connection first
    if (d_) XCloseDisplay(d_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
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

  pid_t server_ = -1;
  std::string display_;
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

// The splash between two real processes under a private X server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "internal/platform/namedevent/named_event.h"
#include "internal/platform/windows/windows.h"
#include "internal/testing/child.h"
#include "internal/testing/file_watch.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/x_server.h"
#include "internal/updatesplash/splash.h"

// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmorant::updatesplash {
namespace {

using namespace std::chrono_literals;

std::string standin() {
  const char* bin = std::getenv("VELMORANT_BINARY_DIR");
  return std::string(bin ? bin : "build/dev") + "/internal/updatesplash/splash_standin";
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SplashProcessTest, OldInstanceExitsAndTheSplashRaisesTheNewOne) {
  auto x = testing::XServer::Start();
  if (!x && testing::ToolAbsent(x.error())) GTEST_SKIP() << x.error().message();
  ASSERT_TRUE(x) << x.error().message();
  testing::TempDir dir;
  const std::string result = dir.Sub("result");
  auto written = testing::FileWatch::Created(dir.path(), "result.done");
  Result<pid_t> old =
      testing::detail::spawn({standin(), "--old"}, -1, -1,
                             {"DISPLAY=" + (*x)->Display(), "XDG_RUNTIME_DIR=" + dir.path(),
                              "SPLASH_RESULT=" + result, "WAYLAND_DISPLAY="});
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(waitFor(*old), 0);      // the splash showed, the old one ended
  ASSERT_TRUE(written.Wait(120s));  // the new instance saw the splash go
  EXPECT_EQ(testing::ReadHostFile(result), "raised");
}

TEST(SplashProcessTest, EscEndsTheSplashAtOnce) {
  auto x = testing::XServer::Start();
  if (!x && testing::ToolAbsent(x.error())) GTEST_SKIP() << x.error().message();
  ASSERT_TRUE(x) << x.error().message();
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // This process plays the old instance, which never ends: the splash would
  // wait for it 20 s before anything else.
  Result<platform::NamedEvent> shown = platform::NamedEvent::Create(ShownEventName(::getpid()));
  ASSERT_TRUE(shown);
  Result<pid_t> splash =
      testing::detail::spawn({standin(), "--update-splash", "--pid", std::to_string(::getpid()),
                              "--rect", "0,0,1920,1080"},
                             -1, -1,
                             // GTK keeps its caches to the end: only the exit code is looked at.
                             {"DISPLAY=" + (*x)->Display(), "XDG_RUNTIME_DIR=" + dir.path(),
                              "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(splash);
  ASSERT_EQ(shown->Wait(120000ms), platform::NamedEvent::Outcome::Set);

  Display* d = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, 0, 960, 540, 0);  // over the card, which takes the keys
  const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
  XTestFakeKeyEvent(d, esc, True, 0);
  XTestFakeKeyEvent(d, esc, False, 0);
  XFlush(d);
  EXPECT_EQ(waitFor(*splash), 0);
  XCloseDisplay(d);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Esc while the old instance still runs closes the window at once; the new
// version is still started, once the wait for the old one ends (this process
// plays the old instance and never ends, so the wait runs its 20 s).
TEST(SplashProcessTest, EscBeforeTheOldInstanceEndsStillStartsTheNewOne) {
  auto x = testing::XServer::Start();
  if (!x && testing::ToolAbsent(x.error())) GTEST_SKIP() << x.error().message();
  ASSERT_TRUE(x) << x.error().message();
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ::setenv("DISPLAY", (*x)->Display().c_str(), 1);
  Result<platform::NamedEvent> shown = platform::NamedEvent::Create(ShownEventName(::getpid()));
  ASSERT_TRUE(shown);
  const std::string result = dir.Sub("result");
  auto started = testing::FileWatch::Created(dir.path(), "result.done");
  Result<pid_t> splash = testing::detail::spawn(
      {standin(), "--update-splash", "--pid", std::to_string(::getpid()), "--rect", "0,0,1920,1080",
       "--relaunch"},
      -1, -1,
      {"DISPLAY=" + (*x)->Display(), "XDG_RUNTIME_DIR=" + dir.path(), "SPLASH_RESULT=" + result,
       "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(splash);
  ASSERT_EQ(shown->Wait(120000ms), platform::NamedEvent::Outcome::Set);

  Display* d = XOpenDisplay((*x)->Display().c_str());
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, 0, 960, 540, 0);
  const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
  XTestFakeKeyEvent(d, esc, True, 0);
  XTestFakeKeyEvent(d, esc, False, 0);
  XFlush(d);
  auto windows = platform::Windows();
  while (windows->FindByTitle(std::string(kSplashCaption)) != 0) std::this_thread::yield();
  EXPECT_TRUE(started.Wait(120s)) << "the new instance was never started";
  EXPECT_EQ(waitFor(*splash), 0);
  XCloseDisplay(d);
  ::unsetenv("DISPLAY");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SplashProcessTest, WithoutADisplayTheSplashEndsAtOnce) {
  testing::TempDir dir;
  Result<pid_t> splash =
      testing::detail::spawn({standin(), "--update-splash", "--pid", "0"}, -1, -1,
                             {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + dir.path(),
                              "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(splash);
  EXPECT_EQ(waitFor(*splash), 1);
}

}  // namespace
}  // namespace velmorant::updatesplash

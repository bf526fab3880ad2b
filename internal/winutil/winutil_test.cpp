/*
 * Tests the window helpers against a fake window facility, without a real desktop. Each test loads
 * the fake with windows or a monitor, calls a helper, then checks the returned value or the calls
 * the fake recorded. Later steps in a test often build on the state left by earlier ones, so their
 * order matters.
 */
#include "internal/winutil/winutil.h"

#include <gtest/gtest.h>

#include "internal/platform/windows/windows_fake.h"

namespace velmorant::winutil {
namespace {

using platform::WindowInfo;

// GoogleTest builds a new fixture for every test, so recorded moves, restores and foreground
// requests start empty each time.
class WinutilTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeWindows> fake = std::make_shared<platform::FakeWindows>();
};

// The rectangle starts at the origin, so its right and bottom edges equal the width and height.
WindowInfo win(platform::WindowHandle h, uint32_t pid, int w, int hgt) {
  WindowInfo i;
  i.hwnd = h;
  i.pid = pid;
  i.rect = {0, 0, w, hgt};
  i.title = "w" + std::to_string(h);
  return i;
}

TEST_F(WinutilTest, FindProcessWindowChoosesByScore) {
  struct Case {
    const char* what;
    std::vector<WindowInfo> windows;
    platform::WindowHandle want;
  };
  // At 10x10 it is far below the 160 minimum, so it can win only through its minimised flag.
  WindowInfo minimized = win(2, 10, 10, 10);
  minimized.minimized = true;
  // This window and the next two would each score 4,000,000 against 40,000 for the 200x200 one, so
  // only the filters let window 6 win.
  WindowInfo tool = win(3, 10, 2000, 2000);
  tool.exStyle = 0x80;
  WindowInfo owned = win(4, 10, 2000, 2000);
  owned.hasOwner = true;
  WindowInfo hidden = win(5, 10, 2000, 2000);
  hidden.visible = false;
  const Case cases[] = {
      {"minimised beats a larger visible window", {win(1, 10, 1920, 1080), minimized}, 2},
      {"a 100x100 splash alone is never chosen", {win(1, 10, 100, 100)}, 0},
      {"159 px wide is too small", {win(1, 10, 159, 1000)}, 0},
      {"equal sizes: the first enumerated wins", {win(1, 10, 800, 600), win(2, 11, 800, 600)}, 1},
      {"tool, owned and hidden windows are skipped",
       {tool, owned, hidden, win(6, 10, 200, 200)},
       6},
      {"other processes are ignored", {win(1, 99, 3000, 3000), win(2, 10, 300, 300)}, 2},
  };
  for (const auto& c : cases) {
    fake->SetWindows(c.windows);
    EXPECT_EQ(FindProcessWindow(*fake, {10, 11}).HWND, c.want) << c.what;
  }
  // The fake still holds the last case's windows; the empty process set alone makes the result 0.
  EXPECT_EQ(FindProcessWindow(*fake, {}).HWND, 0u);
  WindowInfo hung = win(1, 10, 800, 600);
  hung.hung = true;
  fake->SetWindows({hung});
  ProcessWindow w = FindProcessWindow(*fake, {10});
  EXPECT_EQ(w.PID, 10u);
  EXPECT_EQ(w.Title, "w1");
  EXPECT_TRUE(w.Hung);
}

TEST_F(WinutilTest, TitleIsCutAt255UTF16Units) {
  std::string cyr;
  for (int i = 0; i < 300; ++i) cyr += "ж";  // one UTF-16 unit, two bytes
  std::string emoji;
  for (int i = 0; i < 130; ++i) emoji += "\U0001F3AE";  // two UTF-16 units, four bytes
  struct Case {
    std::string title;
    std::string want;
  };
  // The Cyrillic case keeps 510 bytes, which shows that the limit counts UTF-16 units and not
  // bytes.
  const Case cases[] = {
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(300, 'a'), std::string(255, 'a')},
      {cyr, cyr.substr(0, 255 * 2)},
      // 127 pairs fill 254 units; the next pair would not fit whole.
      {emoji, emoji.substr(0, 127 * 4)},
  };
  for (const auto& c : cases) {
    WindowInfo w = win(1, 10, 800, 600);
    w.title = c.title;
    fake->SetWindows({w});
    EXPECT_EQ(FindProcessWindow(*fake, {10}).Title, c.want) << c.title.size();
  }
}

TEST_F(WinutilTest, FitSelfToMonitorMovesOnlyWhenNeeded) {
  WindowInfo self = win(9, 1, 1280, 720);
  self.title = "Velmorant";
  fake->SetWindows({self});
  EXPECT_FALSE(FitSelfToMonitor(*fake));  // no monitor known
  fake->SetMonitor({0, 0, 1920, 1080});
  EXPECT_TRUE(FitSelfToMonitor(*fake));
  EXPECT_EQ(SelfRect(*fake), (Box{0, 0, 1920, 1080}));
  EXPECT_FALSE(FitSelfToMonitor(*fake));  // already covers it
  // Three calls, one move: the first had no monitor and the last found the rectangle already
  // equal.
  EXPECT_EQ(fake->Moves(), 1);
}

TEST_F(WinutilTest, RestoreAndForegroundRestoresOnlyMinimised) {
  WindowInfo a = win(1, 1, 500, 500);
  a.minimized = true;
  fake->SetWindows({a, win(2, 1, 500, 500)});
  RestoreAndForeground(*fake, 1);
  RestoreAndForeground(*fake, 2);
  RestoreAndForeground(*fake, 0);
  // Window 2 is brought forward without a restore, and handle 0 reaches neither list.
  EXPECT_EQ(fake->Restored(), std::vector<platform::WindowHandle>{1});
  EXPECT_EQ(fake->Foregrounded(), (std::vector<platform::WindowHandle>{1, 2}));
}

TEST_F(WinutilTest, SpanWithoutOwnWindowStillReportsDesktop) {
  // No window is loaded, so only the area is reported; its width is 1920 - (-1920) = 3840.
  fake->SetMonitor({-1920, 0, 1920, 1080});
  EXPECT_EQ(SpanVirtualScreen(*fake), (Box{-1920, 0, 3840, 1080}));
}

}  // namespace
}  // namespace velmorant::winutil

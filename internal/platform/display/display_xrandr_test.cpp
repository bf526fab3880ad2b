#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/platform/display/display_settings.h"
#include "internal/testing/x_server.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xlib.h>
#undef Status  // Xlib's macro for int; ours is the result type

namespace velmorant::platform::display {
namespace {

using testing::XServer;

Output out(std::string id, int32_t x, int32_t w, int32_t h, bool primary) {
  return {id, id, x, 0, w, h, primary};
}

const std::vector<Output> kThree = {out("DUMMY0", 0, 1920, 1080, true),
                                    out("DUMMY1", 1920, 1280, 1024, false),
                                    out("DUMMY2", 3200, 1024, 768, false)};

// The screen's size in pixels as another client sees it.
std::pair<int, int> screenSize(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {0, 0};
  std::pair<int, int> s{DisplayWidth(d, 0), DisplayHeight(d, 0)};
  XCloseDisplay(d);
  return s;
}

class XRandRTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = XServer::StartDummy({{1920, 1080}, {1280, 1024}, {1024, 768}});
    if (!x) GTEST_SKIP() << x.error().message();
    x_ = std::move(*x);
    ds_ = XRandR(x_->Display());
    unsetenv("WAYLAND_DISPLAY");
  }
  std::unique_ptr<XServer> x_;
  std::shared_ptr<DisplaySettings> ds_;
};

TEST_F(XRandRTest, ListsEveryActiveOutputWithItsPlaceAndThePrimary) {
  auto list = ds_->List();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, kThree);
}

TEST_F(XRandRTest, MakeSoleLeavesOneOutputAtTheOriginAndShrinksTheScreen) {
  ASSERT_TRUE(ds_->MakeSole("DUMMY1"));
  auto list = ds_->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Output>{out("DUMMY1", 0, 1280, 1024, true)}));
  EXPECT_EQ(screenSize(x_->Display()), std::make_pair(1280, 1024));

  // Putting the layout back brings every position, the primary and the size.
  Status st = ds_->Restore(kThree);
  ASSERT_TRUE(st) << st.error().message();
  auto back = ds_->List();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kThree);
  EXPECT_EQ(screenSize(x_->Display()), std::make_pair(4224, 1080));
}

TEST_F(XRandRTest, RestoreOfAnUnknownSizeFailsAndPutsTheStartBack) {
  ASSERT_TRUE(ds_->MakeSole("DUMMY2"));
  std::vector<Output> saved = kThree;
  saved[1].width = 1111;  // no such mode
  Status st = ds_->Restore(saved);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "restore DUMMY1: no mode 1111x1024");
  auto list = ds_->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Output>{out("DUMMY2", 0, 1024, 768, true)}));
  EXPECT_EQ(screenSize(x_->Display()), std::make_pair(1024, 768));
}

TEST_F(XRandRTest, ChangesAreRefusedForAnInactiveOutputAndInWayland) {
  Status st = ds_->MakeSole("DUMMY7");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "set primary DUMMY7: output not active");

  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  for (Status s : {ds_->MakeSole("DUMMY1"), ds_->Restore(kThree)}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "monitor layout cannot be changed in a Wayland session");
  }
  EXPECT_TRUE(ds_->List());  // listing still works through XWayland
  unsetenv("WAYLAND_DISPLAY");
  auto list = ds_->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, kThree);
}

TEST(XRandRConnectTest, WithoutADisplayFailsUntilOneIsThere) {
  auto x = XServer::Start();
  if (!x) GTEST_SKIP() << x.error().message();
  const char* was = std::getenv("DISPLAY");
  std::string saved = was ? was : "";
  unsetenv("DISPLAY");
  auto ds = XRandR();
  auto none = ds->List();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no X11 display");

  // The same object connects once the display is there (Xvfb: one output).
  setenv("DISPLAY", (*x)->Display().c_str(), 1);
  auto list = ds->List();
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].width, 1920);
  EXPECT_TRUE((*list)[0].primary);
}

// A display can come up only where there is a name to find it by: one given,
// or $DISPLAY (read at each question).
TEST(XRandRConnectTest, ADisplayMayAppearOnlyWithAName) {
  const char* was = std::getenv("DISPLAY");
  std::string saved = was ? was : "";
  unsetenv("DISPLAY");
  auto ds = XRandR();
  EXPECT_FALSE(ds->MayAppear());
  EXPECT_TRUE(XRandR(":57")->MayAppear());
  setenv("DISPLAY", ":57", 1);
  EXPECT_TRUE(ds->MayAppear());
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST(EdidTest, MonitorNameIsTheNameDescriptor) {
  std::vector<uint8_t> edid(128, 0);
  // Descriptor 1: a serial number (0xFF); descriptor 2: the name.
  edid[54 + 3] = 0xFF;
  const char name[] = "LG TV SSCR2\n ";
  edid[72 + 3] = 0xFC;
  std::copy(name, name + 13, edid.begin() + 72 + 5);
  EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "LG TV SSCR2");
  edid[72 + 3] = 0xFE;
  EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "");
  EXPECT_EQ(edidMonitorName(edid.data(), 60), "");
}

// The X server restarts under a running program: the listing in between
// answers "no X11 display" and the next one reads the new server.
TEST(XRandRServerLossTest, ListsAgainOnANewServerAfterTheOldOneIsKilled) {
  auto first = XServer::Start();
  if (!first) GTEST_SKIP() << first.error().message();
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", (*first)->Display().c_str(), 1);
  auto ds = XRandR();
  auto before = ds->List();
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_EQ(before->size(), 1u);
  first->reset();  // the server ends
  auto during = ds->List();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message(), "no X11 display");
  auto second = XServer::Start();
  ASSERT_TRUE(second) << second.error().message();
  setenv("DISPLAY", (*second)->Display().c_str(), 1);
  auto after = ds->List();
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*after, *before);
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace velmorant::platform::display

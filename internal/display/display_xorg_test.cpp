// The pick over the real XRandR layer, on Xorg with the dummy driver (three
// outputs) and on Xvfb (one).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "internal/display/display.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"
#include "internal/testing/x_server.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::display {
namespace {

using namespace std::chrono_literals;
using velmorant::testing::XServer;

// The id doubles as the name and y is fixed at 0. The position comes before the size here, while
// Monitor holds the size first.
Monitor mon(std::string id, int32_t x, int32_t w, int32_t h, bool primary) {
  return {id, id, w, h, x, 0, primary, true};
}

// Side by side from left to right: the second starts at 1920 and the third at 1920 + 1280 = 3200.
const std::vector<Monitor> kThree = {mon("DUMMY0", 0, 1920, 1080, true),
                                     mon("DUMMY1", 1920, 1280, 1024, false),
                                     mon("DUMMY2", 3200, 1024, 768, false)};

class XorgPickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WAYLAND_DISPLAY");
    m.Drive('C').Dir(R"(C:\data)");
  }
  velmorant::testing::TestMachine m;
  const std::string backup = backupPath(R"(C:\data)");
};

TEST_F(XorgPickTest, PickAndRestoreOnThreeOutputs) {
  auto x = XServer::StartDummy({{1920, 1080}, {1280, 1024}, {1024, 768}});
  // Without a server to talk to, the test is skipped rather than failed.
  if (!x) GTEST_SKIP() << x.error().message();
  auto ds = platform::display::XRandR((*x)->Display());
  EXPECT_EQ(List(*ds), kThree);

  // The watch sees the pick; the primary moved to DUMMY1.
  FakeClock clock;
  std::vector<nlohmann::json> events;
  std::jthread loop([&](std::stop_token st) {
    Watch(Context::FromStopToken(st, &clock), *ds,
          [&](std::string_view, const nlohmann::json& p) { events.push_back(p); });
  });
  // This round has to come before the pick: it makes the watch remember all three monitors.
  // Otherwise the picked layout would be the first one seen and would raise no event.
  clock.AdvanceRound(5s);

  ASSERT_TRUE(MakeSole(*ds, backup, "DUMMY1"));
  // The picked monitor moves from x 1920 to 0 and becomes primary.
  EXPECT_EQ(List(*ds), (std::vector<Monitor>{mon("DUMMY1", 0, 1280, 1024, true)}));
  auto saved = loadBackup(backup);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->first, kThree);
  clock.AdvanceRound(5s);

  auto before = fs::ReadFile(backup);
  ASSERT_TRUE(MakeSole(*ds, backup, "DUMMY1"));
  // The two fallbacks differ, so two failed reads cannot pass as equal files.
  EXPECT_EQ(fs::ReadFile(backup).value_or(""), before.value_or("?"));

  Status st = RestoreSaved(*ds, backup);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(List(*ds), kThree);
  EXPECT_FALSE(fs::Exists(backup));
  clock.AdvanceRound(5s);
  loop.request_stop();
  loop.join();
  // One event for the pick and one for the restore; the repeated pick left the layout as it was.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], nlohmann::json::parse(R"([{"id":"DUMMY1","name":"DUMMY1","width":1280,
    "height":1024,"positionX":0,"positionY":0,"isPrimary":true,"isEnabled":true}])"));
  EXPECT_EQ(events[1].size(), 3u);

  Status unknown = MakeSole(*ds, backup, "DUMMY9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), R"(target "DUMMY9" not in active monitor list)");
}

TEST_F(XorgPickTest, OneOutputOnXvfbChangesNothing) {
  auto x = XServer::Start();
  if (!x) GTEST_SKIP() << x.error().message();
  auto ds = platform::display::XRandR((*x)->Display());
  auto list = List(*ds);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  // The only monitor is picked by its own id, so the call passes the lookup and returns before the
  // save.
  ASSERT_TRUE(MakeSole(*ds, backup, (*list)[0].ID));
  EXPECT_FALSE(fs::Exists(backup));
  EXPECT_EQ(List(*ds), *list);
}

}  // namespace
}  // namespace velmorant::display

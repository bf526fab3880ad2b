/*
 * Runs the monitor operations and the start-up's display watch against a fake layout, a fake
 * window and a fake clock. The fakes are made first and handed to the application object through
 * its options; the tests then call bound operations and read the effects back from the fakes, the
 * backup file and the pick flag. That flag ties the parts together: preparing a pick sets it,
 * finishing or cancelling clears it, and while it is set the shell window is not re-fitted. The
 * watch moves on only when a test advances the clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/logging/log.h"
#include "internal/platform/display/display_fake.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/util/clock.h"

namespace velmorant::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::display::FakeDisplaySettings;
using platform::display::Output;

// The two monitors stand side by side: the TV covers x 0 to 1920 and the desk monitor begins at
// 1920. Together they span 1920 + 2560 = 4480 by 1440, the taller of the two heights.
const Output kTV{"HDMI-1", "TV", 0, 0, 1920, 1080, true};
const Output kDesk{"DP-1", "DP-1", 1920, 0, 2560, 1440, false};

// Made before the fixture, whose constructor hands them to the options.
struct DisplayDeps {
  FakeClock clock;
  std::shared_ptr<FakeDisplaySettings> ds =
      std::make_shared<FakeDisplaySettings>(std::vector<Output>{kTV, kDesk});
  std::shared_ptr<platform::FakeWindows> wins = std::make_shared<platform::FakeWindows>();
};

// The order of the bases matters at the end as well: AppFixture is destroyed first and shuts the
// application down while the clock, which it holds by plain pointer, still exists.
class AppDisplayTest : protected DisplayDeps, public AppFixture {
 protected:
  explicit AppDisplayTest(bool shell = false)
      : AppFixture(nullptr, [&](App::Options& o) {
          o.displaySettings = ds;
          o.windows = wins;
          o.displayClock = &clock;
          o.shellMode = shell;
        }) {
    platform::WindowInfo self;
    self.hwnd = 5;
    self.title = "Velmorant";
    // Matches neither a monitor nor the whole desktop, so any move by the application shows.
    self.rect = {100, 100, 900, 700};
    wins->SetWindows({self});
    // The spanned size of kTV and kDesk, set by hand: the window fake does not follow changes of
    // the display fake.
    wins->SetMonitor({0, 0, 4480, 1440});
  }

  // Looks the window up by the handle set in the constructor; the window has to exist, as the
  // result is dereferenced unchecked.
  platform::Rect selfRect() { return wins->Info(5)->rect; }
  // Must agree with displayBackupFile, which puts the file in the user data folder that the
  // fixture sets to kDataDir.
  std::string backup() { return std::string(kDataDir) + R"(\display-backup.json)"; }
};

TEST_F(AppDisplayTest, PickSpansTheWindowThenFillsTheChosenMonitor) {
  // A single-monitor layout from before: the pick starts from the full one.
  ASSERT_TRUE(Call("MakeSoleMonitor", {"DP-1"}));
  // MakeSoleMonitor saved the old layout here; the preparation below restores it and removes the
  // file.
  ASSERT_TRUE(fs::Exists(backup()));

  auto prep = Call("PrepareMonitorPick");
  ASSERT_TRUE(prep) << prep.error().message();
  // Two monitors again, although just DP-1 was active before the call: the saved layout was
  // restored before listing.
  EXPECT_EQ((*prep)["monitors"].size(), 2u);
  EXPECT_EQ((*prep)["monitors"][1]["id"], "DP-1");
  EXPECT_EQ((*prep)["vw"], 4480);
  EXPECT_EQ((*prep)["vh"], 1440);
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 4480, 1440}));
  EXPECT_TRUE(app->facilities().display->pickSpanning.load());
  EXPECT_FALSE(fs::Exists(backup()));

  ASSERT_TRUE(Call("FinishMonitorPick", {"DP-1"}));
  // As the sole monitor DP-1 lies at the origin, so the window goes to 0,0 and not to its former x
  // of 1920.
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 2560, 1440}));
  EXPECT_FALSE(app->facilities().display->pickSpanning.load());
  EXPECT_EQ(ds->outputs().size(), 1u);
  // Finishing the pick wrote a new backup, and this brings both monitors back from it.
  ASSERT_TRUE(Call("RestoreMonitorConfig"));
  EXPECT_EQ(ds->outputs(), (std::vector<Output>{kTV, kDesk}));

  auto list = Call("ListMonitors");
  ASSERT_TRUE(list);
  // Comparing parsed values leaves key order and spacing out of the check.
  EXPECT_EQ((*list)[0], json::parse(R"({"id":"HDMI-1","name":"TV","width":1920,"height":1080,
    "positionX":0,"positionY":0,"isPrimary":true,"isEnabled":true})"));
}

// The flag is cleared on every way out but a failed listing in the
// preparation, where the window still spans every monitor.
TEST_F(AppDisplayTest, PickFlagAfterEachEnding) {
  struct Case {
    std::string op;
    json args;
    bool listFails, soleFails;
    std::string err;
    bool spanning;
  } cases[] = {
      {"PrepareMonitorPick", json::array(), true, false, "no X11 display", true},
      {"FinishMonitorPick",
       {"DP-1"},
       false,
       true,
       "set primary DP-1: RRSetCrtcConfig returned 3",
       false},
      {"FinishMonitorPick",
       {"HDMI-9"},
       false,
       false,
       R"(target "HDMI-9" not in active monitor list)",
       false},
      {"CancelMonitorPick", json::array(), true, false, "no X11 display", false},
      {"CancelMonitorPick", json::array(), false, false, "", false},
  };
  // The order counts: the successful cancel comes last, because the window's place is checked
  // after the loop.
  for (const Case& c : cases) {
    // Each case starts from the opposite of the flag it expects, so an operation that left the
    // flag alone would fail the check.
    app->facilities().display->pickSpanning.store(c.op != "PrepareMonitorPick");
    // Both failures are set anew for each case; nullopt clears the one left by the case before.
    ds->failList(c.listFails ? std::optional(Error("no X11 display")) : std::nullopt);
    ds->failMakeSole(c.soleFails
                         ? std::optional(Error("set primary DP-1: RRSetCrtcConfig returned 3"))
                         : std::nullopt);
    EXPECT_EQ(ErrOf(c.op, c.args), c.err) << c.op;
    EXPECT_EQ(app->facilities().display->pickSpanning.load(), c.spanning) << c.op << " " << c.err;
  }
  // The cancel put the window on the primary monitor.
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 1920, 1080}));
}

class AppDisplayShellTest : public AppDisplayTest {
 protected:
  AppDisplayShellTest() : AppDisplayTest(true) {}
};

// The start-up's watch: a layout change re-fits the shell's window to its
// monitor, unless a pick spans it, and always reaches the page.
TEST_F(AppDisplayShellTest, LayoutChangeRefitsTheShellWindowUnlessAPickSpansIt) {
  logging::Capture log;
  // Differs from the window's own rectangle, so a re-fit would be seen.
  wins->SetMonitor({0, 0, 1920, 1080});
  Start();
  // Five seconds is the interval startDisplayWatch gives the watch, so each advance stands for one
  // look at the layout. The first has nothing to compare with and sends no change.
  clock.AdvanceRound(5s);  // the first layout is remembered
  // Set directly instead of through PrepareMonitorPick, which would move the window and hide
  // whether the watch did.
  app->facilities().display->pickSpanning.store(true);
  ds->setOutputs({kTV});
  clock.AdvanceRound(5s);
  EXPECT_EQ(selfRect(), (platform::Rect{100, 100, 900, 700}));
  EXPECT_FALSE(log.Has("shell window re-fitted to monitor after display change"));

  app->facilities().display->pickSpanning.store(false);
  ds->setOutputs({kTV, kDesk});
  clock.AdvanceRound(5s);
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(log.Has("shell window re-fitted to monitor after display change"));
  int changes = 0;
  for (const auto& e : ctx->Events()) changes += e.name == "display:changed";
  // One for the TV alone and one for both monitors again: the pick held back the re-fit, not the
  // event.
  EXPECT_EQ(changes, 2);

  // RestoreSelf leaves a spanning window alone too.
  wins->SetMonitor({0, 0, 4480, 1440});  // what the fake gives as the virtual desktop too
  ASSERT_TRUE(Call("PrepareMonitorPick"));
  // The monitor shrinks after the window was spanned, so a RestoreSelf that ignored the flag would
  // leave 1920 by 1080 instead of 4480 by 1440.
  wins->SetMonitor({0, 0, 1920, 1080});
  ASSERT_TRUE(Call("RestoreSelf"));
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 4480, 1440}));
  ASSERT_TRUE(Call("CancelMonitorPick"));
  ASSERT_TRUE(Call("RestoreSelf"));
  EXPECT_EQ(selfRect(), (platform::Rect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace velmorant::app

/*
 * Exercises the pick, the restore and the watch against a fake display layer that records its
 * calls, with the backup file on a test machine's drive. The pick and restore tests compare three
 * things: the error text, the recorded calls and what is left on the drive. The watch tests run
 * the loop on a second thread and step a fake clock, so hours pass without real waiting. They read
 * the collected events only after joining that thread.
 */
#include "internal/display/display.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "internal/platform/display/display_fake.h"
#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::display {
namespace {

using namespace std::chrono_literals;
using platform::display::FakeDisplaySettings;
using platform::display::Output;

// Fields run id, name, x, y, width, height, primary. The second output starts at x 1920, the right
// edge of the first.
const Output kA{"DP-1", "Big TV", 0, 0, 1920, 1080, true};
const Output kB{"HDMI-1", "HDMI-1", 1920, 0, 1280, 1024, false};

// Spelled out again because fromOutput is local to display.cpp.
Monitor mon(const Output& o) {
  return {o.id, o.name, o.width, o.height, o.x, o.y, o.primary, true};
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Drive('C').Dir(R"(C:\data)"); }
  velmorant::testing::TestMachine m;
  const std::string backup = backupPath(R"(C:\data)");
  FakeDisplaySettings ds{{kA, kB}};
};

TEST_F(DisplayTest, MakeSoleSavesTheLayoutThenChangesIt) {
  ASSERT_TRUE(MakeSole(ds, backup, "HDMI-1"));
  // The listing comes first because the id check and the backup both need it; saving makes no call
  // on the display layer.
  EXPECT_EQ(ds.calls(), (std::vector<std::string>{"list", "make-sole HDMI-1"}));
  auto text = fs::ReadFile(backup);
  ASSERT_TRUE(text);
  // Compared as exact text, which pins the key order, the indent and the final newline as well as
  // the values.
  EXPECT_EQ(*text, R"([
  {
    "id": "DP-1",
    "name": "Big TV",
    "width": 1920,
    "height": 1080,
    "positionX": 0,
    "positionY": 0,
    "isPrimary": true,
    "isEnabled": true
  },
  {
    "id": "HDMI-1",
    "name": "HDMI-1",
    "width": 1280,
    "height": 1024,
    "positionX": 1920,
    "positionY": 0,
    "isPrimary": false,
    "isEnabled": true
  }
]
)");

  // Now one monitor is active: a second pick writes nothing, so the first
  // layout survives.
  ASSERT_TRUE(MakeSole(ds, backup, "HDMI-1"));
  // Two calls from the first pick and one listing from the second, which returned before it could
  // save or change anything.
  EXPECT_EQ(ds.calls().size(), 3u);
  EXPECT_EQ(fs::ReadFile(backup).value_or(""), *text);

  ASSERT_TRUE(RestoreSaved(ds, backup));
  EXPECT_EQ(ds.outputs(), (std::vector<Output>{kA, kB}));
  EXPECT_FALSE(fs::Exists(backup));
  // Without a file there is nothing to do.
  ASSERT_TRUE(RestoreSaved(ds, backup));
  // Still the call of the first restore, so the second one returned without reaching the display
  // layer.
  EXPECT_EQ(ds.calls().back(), "restore DP-1,HDMI-1");
}

TEST_F(DisplayTest, MakeSoleRefusals) {
  struct Case {
    std::vector<Output> layout;
    std::string id;
    std::string err;  // "" = succeeds without a change
  } cases[] = {
      {{kA, kB}, "HDMI-2", R"(target "HDMI-2" not in active monitor list)"},
      {{}, "DP-1", "no displays found"},
      {{kA}, "DP-1", ""},
  };
  // None of the cases gets as far as saving: the first two fail on the lookup or the empty list,
  // and the third returns early because its only monitor is the one asked for.
  for (const Case& c : cases) {
    ds.setOutputs(c.layout);
    Status st = MakeSole(ds, backup, c.id);
    EXPECT_EQ(st ? "" : st.error().message(), c.err) << c.id;
    EXPECT_EQ(ds.outputs(), c.layout);
    EXPECT_FALSE(fs::Exists(backup));
  }
  // A listing error comes back with its own text and no prefix, unlike a failed save.
  ds.failList(Error("no X11 display"));
  Status st = MakeSole(ds, backup, "DP-1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no X11 display");
}

TEST_F(DisplayTest, AnUnwritableBackupStopsTheChange) {
  // The backup path becomes a child of a plain file, so its folder cannot be created and the save
  // fails.
  m.File(R"(C:\file)", "x");
  Status st = MakeSole(ds, backupPath(R"(C:\file)"), "HDMI-1");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("save display backup: ")) << st.error().message();
  EXPECT_EQ(ds.outputs(), (std::vector<Output>{kA, kB}));
  // No make-sole call follows the listing, which shows that the save comes before the change.
  EXPECT_EQ(ds.calls(), std::vector<std::string>{"list"});
}

TEST_F(DisplayTest, AFailedRestoreKeepsTheFileForAnotherTry) {
  ASSERT_TRUE(MakeSole(ds, backup, "HDMI-1"));
  ds.failRestoreOf("DP-1", Error("restore DP-1: RRSetCrtcConfig returned 3"));
  Status st = RestoreSaved(ds, backup);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "restore DP-1: RRSetCrtcConfig returned 3");
  // RestoreSaved returns on the layout's error before it removes the file, so the same backup
  // serves the next call.
  EXPECT_TRUE(fs::Exists(backup));
  ds.failRestoreOf("", std::nullopt);
  ASSERT_TRUE(RestoreSaved(ds, backup));
  EXPECT_FALSE(fs::Exists(backup));

  // A damaged file is not a layout to try again: it is kept aside whole.
  m.File(backup, "{not json");
  EXPECT_FALSE(RestoreSaved(ds, backup));
  EXPECT_FALSE(fs::Exists(backup));
  auto aside = fs::ReadDir(R"(C:\data)");
  ASSERT_TRUE(aside);
  // Exactly one entry means the damaged file was renamed rather than copied.
  ASSERT_EQ(aside->size(), 1u);
  EXPECT_TRUE((*aside)[0].name.starts_with("display-backup.json.bad-")) << (*aside)[0].name;
  EXPECT_EQ(*fs::ReadFile(R"(C:\data\)" + (*aside)[0].name), "{not json");
}

// A field of the wrong type is a damaged file like any other: an error (no
// exception out of the call), the file kept aside, and nothing restored.
TEST_F(DisplayTest, ABackupWithWrongTypesIsAnErrorAndKeptAside) {
  // The first five fail on a field: text for a number, a number for text, text for a flag, a
  // fraction, and a height beyond 32 bits. The sixth is an object instead of an array, the last an
  // array whose element is no object.
  const std::vector<std::string> files = {
      R"([{"id":"DP-1","width":"1920"}])",
      R"([{"id":7}])",
      R"([{"id":"DP-1","isPrimary":"yes"}])",
      R"([{"id":"DP-1","positionX":1.5}])",
      R"([{"id":"DP-1","height":99999999999}])",
      R"({"id":"DP-1"})",
      R"([["DP-1"]])",
  };
  for (const auto& text : files) {
    m.File(backup, text);
    FakeDisplaySettings fresh{{kA, kB}};
    Status st = RestoreSaved(fresh, backup);
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().message(), backup + ": not a list of monitors") << text;
    EXPECT_FALSE(fs::Exists(backup)) << text;
    // The file is judged before the display layer is touched, so not even a listing is recorded.
    EXPECT_EQ(fresh.calls(), std::vector<std::string>{}) << text;
    auto aside = fs::ReadDir(R"(C:\data)");
    ASSERT_TRUE(aside && aside->size() == 1u) << text;
    // Cleared so that the next round again finds exactly one file in the folder.
    ASSERT_TRUE(fs::Remove(R"(C:\data\)" + (*aside)[0].name)) << text;
  }
}

TEST(WatcherTest, FirstLayoutIsRememberedAndAnEmptyOneResetsSilently) {
  const std::vector<Monitor> two = {mon(kA), mon(kB)};
  std::vector<Monitor> swapped = {mon(kB), mon(kA)};
  // With the 1280 wide monitor moved to x 0, the other one starts at 1280, so both positions
  // differ from the first layout.
  swapped[0].PositionX = 0;
  swapped[1].PositionX = 1280;
  std::vector<Monitor> renamed = two;
  renamed[0].Name = "Other";
  renamed[0].IsPrimary = false;
  struct Step {
    std::vector<Monitor> list;
    bool reported;
  } steps[] = {
      {two, false},      {two, false}, {renamed, false},  // names and flags do not count
      {swapped, true},   {{}, false},  {two, false},      // after an empty listing: silent
      {{mon(kA)}, true},
  };
  // One watcher serves all the steps, so each expected result depends on the steps before it. In
  // the last step one monitor is compared with the remembered two.
  Watcher w;
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(w.Changed(s.list), s.reported) << "step " << i++;
  EXPECT_EQ(fingerprint(two), "DP-1|1920x1080@0,0;HDMI-1|1280x1024@1920,0");
}

TEST(WatchTest, ReportsAPrimarySwapAndRetriesWhileThereIsNoDisplay) {
  FakeDisplaySettings ds{{kA, kB}};
  ds.failList(Error("no X11 display"));
  FakeClock clock;
  std::vector<nlohmann::json> events;
  // The loop uses the fake, the clock and the events by reference, so they are declared before the
  // thread and outlive it.
  std::jthread loop([&](std::stop_token st) {
    Watch(Context::FromStopToken(st, &clock), ds,
          [&](std::string_view name, const nlohmann::json& payload) {
            EXPECT_EQ(name, "display:changed");
            events.push_back(payload);
          });
  });
  clock.AdvanceRound(5s);  // no display yet
  ds.failList(std::nullopt);
  clock.AdvanceRound(5s);  // remembered
  clock.AdvanceRound(5s);
  ds.setOutputs({{"HDMI-1", "HDMI-1", 0, 0, 1280, 1024, true},
                 {"DP-1", "Big TV", 1280, 0, 1920, 1080, false}});
  clock.AdvanceRound(5s);
  loop.request_stop();
  loop.join();
  // One listing per round: a failure, the first layout, the same layout again, then the swap. Only
  // the last gives an event.
  EXPECT_EQ(ds.calls().size(), 4u);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 2u);
  EXPECT_EQ(events[0][0]["id"], "HDMI-1");
  EXPECT_EQ(events[0][0]["isPrimary"], true);
  // The payload carries the new position and the primary flag, but it was the changed order and
  // positions that triggered the report.
  EXPECT_EQ(events[0][1]["positionX"], 1280);
}

// Without a display that could come up (no $DISPLAY), the watch does not
// retry every interval: one listing, then none for the next hour, while one
// that may still come up is retried at each interval (above).
TEST(WatchTest, WithNoDisplayThatCanComeUpItRetriesHourly) {
  FakeDisplaySettings ds{{kA, kB}};
  ds.failList(Error("no X11 display"));
  ds.setMayAppear(false);
  FakeClock clock;
  std::vector<nlohmann::json> events;
  std::jthread loop([&](std::stop_token st) {
    Watch(Context::FromStopToken(st, &clock), ds,
          [&](std::string_view, const nlohmann::json& payload) { events.push_back(payload); });
  });
  clock.AdvanceRound(5s);  // the first try
  EXPECT_EQ(ds.calls().size(), 1u);
  // Counted while the loop is in its long sleep; a higher count later would mean that it had woken
  // and gone back to sleep.
  const uint64_t asleep = clock.SleepCalls();
  // 719 steps of 5 s make 3595 s, and the retry is due at 3600 s.
  for (int i = 0; i < 719; ++i) {  // 5 s short of the hour
    clock.Advance(5s);
    clock.WaitForSleepers(1);
  }
  EXPECT_EQ(clock.SleepCalls(), asleep);
  EXPECT_EQ(ds.calls().size(), 1u);
  ds.failList(std::nullopt);
  ds.setMayAppear(true);
  clock.AdvanceRound(5s);  // the hour is up: listed and remembered
  EXPECT_EQ(ds.calls().size(), 2u);
  clock.AdvanceRound(5s);  // back on the interval
  // The wait went back to 5 s once the long sleep ended, so one more step is enough for a third
  // listing.
  EXPECT_EQ(ds.calls().size(), 3u);
  loop.request_stop();
  loop.join();
  // The second listing was the first to succeed and was only remembered; the third equals it.
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace velmorant::display

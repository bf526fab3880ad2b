#include "internal/platform/devwatch/devwatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "internal/logging/log.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::devwatch {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

void touch(const std::string& p) { std::ofstream(p) << ""; }

// Whether `change` wakes a sleeper on the watch at once: the sleeper sleeps
// an hour of fake time, which never moves, so only the change can end its
// sleep (a watch that misses the change leaves the test hanging). The last
// change's events can still be arriving: a sleeper that finds the
// generation moved before it sleeps does not sleep, and is started again.
bool wakes(NodeWatch& w, const std::function<void()>& change) {
  FakeClock clock;
  const auto start = clock.Steady();
  for (;;) {
    const uint64_t seen = w.Generation();
    bool slept = false;
    std::atomic<bool> back = false;
    std::jthread sleeper([&] {
      slept = w.SleepUnlessChanged(clock, {}, seen, 1h);
      back = true;
    });
    // Asleep on the clock, or back without sleeping.
    while (!back && clock.Sleepers() < 1) std::this_thread::yield();
    if (back) continue;
    change();
    sleeper.join();
    return slept && w.Generation() != seen && clock.Steady() == start;
  }
}

TEST(NodeWatchTest, EachKindOfNodeChangeWakesASleeper) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // below the case's folder
    bool subfolders;
    std::function<void(const std::string&base)> setup, change;
  };
  auto none = [](const std::string&) {};
  const Case cases[] = {
      {"node made", {"dev"}, false, none, [](auto& b) { touch(b + "/dev/hidraw0"); }},
      {"node removed",
       {"dev"},
       false,
       [](auto& b) { touch(b + "/dev/hidraw0"); },
       [](auto& b) { ::unlink((b + "/dev/hidraw0").c_str()); }},
      {"node renamed in",
       {"dev/input"},
       false,
       [](auto& b) { touch(b + "/dev/.tmp"); },
       [](auto& b) { std::rename((b + "/dev/.tmp").c_str(), (b + "/dev/input/event3").c_str()); }},
      {"node's mode set by udev",
       {"dev"},
       false,
       [](auto& b) { touch(b + "/dev/hidraw0"); },
       [](auto& b) { ::chmod((b + "/dev/hidraw0").c_str(), 0660); }},
      {"missing folder made",
       {"dev/input"},
       false,
       [](auto& b) { stdfs::remove(b + "/dev/input"); },
       [](auto& b) { stdfs::create_directory(b + "/dev/input"); }},
      {"missing folder two levels down made",
       {"dev/bus/usb"},
       true,
       none,
       [](auto& b) { stdfs::create_directories(b + "/dev/bus/usb"); }},
      {"node in a bus folder",
       {"dev/bus/usb"},
       true,
       [](auto& b) { stdfs::create_directories(b + "/dev/bus/usb/001"); },
       [](auto& b) { touch(b + "/dev/bus/usb/001/004"); }},
      {"bus folder made",
       {"dev/bus/usb"},
       true,
       [](auto& b) { stdfs::create_directories(b + "/dev/bus/usb"); },
       [](auto& b) { stdfs::create_directory(b + "/dev/bus/usb/002"); }},
      {"watched folder removed",
       {"dev/input"},
       false,
       none,
       [](auto& b) { stdfs::remove_all(b + "/dev/input"); }},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    stdfs::create_directories(dir.Sub("dev/input"));
    c.setup(dir.path());
    std::vector<std::string> folders;
    for (const auto& f : c.folders) folders.push_back(dir.Sub(f));
    auto w = NodeWatch::Open(folders, "test", c.subfolders);
    ASSERT_TRUE(w->Live()) << c.name;
    EXPECT_TRUE(wakes(*w, [&] { c.change(dir.path()); })) << c.name;
  }
}

// After the folder has gone and come back, and after it was missing at the
// start, the nodes made in it are still seen.
TEST(NodeWatchTest, AFolderThatComesLaterOrAgainIsWatched) {
  testing::TempDir dir;
  stdfs::create_directories(dir.Sub("dev"));
  auto w = NodeWatch::Open({dir.Sub("dev/input")}, "test");
  ASSERT_TRUE(w->Live());
  EXPECT_TRUE(wakes(*w, [&] { stdfs::create_directory(dir.Sub("dev/input")); }));
  EXPECT_TRUE(wakes(*w, [&] { touch(dir.Sub("dev/input/event0")); }));
  EXPECT_TRUE(wakes(*w, [&] { stdfs::remove_all(dir.Sub("dev/input")); }));
  EXPECT_TRUE(wakes(*w, [&] { stdfs::create_directory(dir.Sub("dev/input")); }));
  EXPECT_TRUE(wakes(*w, [&] { touch(dir.Sub("dev/input/event1")); }));
  EXPECT_TRUE(w->Live());
}

// A sleeper without a change sleeps its whole time on the clock, and a stop
// ends it.
TEST(NodeWatchTest, WithoutAChangeTheSleepLastsItsTime) {
  testing::TempDir dir;
  auto w = NodeWatch::Open({dir.path()}, "test");
  FakeClock clock;
  const uint64_t seen = w->Generation();
  bool slept = false;
  std::jthread sleeper([&] { slept = w->SleepUnlessChanged(clock, {}, seen, 2s); });
  clock.WaitForSleepers(1);
  clock.Advance(1999ms);
  clock.WaitForSleepers(1);  // still asleep
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_TRUE(slept);
  EXPECT_EQ(w->Generation(), seen);

  std::stop_source stop;
  std::jthread stopped([&] { slept = w->SleepUnlessChanged(clock, stop.get_token(), seen, 1h); });
  clock.WaitForSleepers(1);
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(slept);
}

// A folder that cannot be watched (here one below a file): the watch is not
// live, says why once, and a sleep on it is the timed one.
TEST(NodeWatchTest, AFolderThatCannotBeWatchedLeavesTheTimedLook) {
  testing::TempDir dir;
  touch(dir.Sub("dev"));
  logging::Capture log;
  auto w = NodeWatch::Open({dir.Sub("dev/input"), dir.Sub("dev/bus")}, "pads");
  EXPECT_FALSE(w->Live());
  int lines = 0;
  for (const auto& l : log.Lines())
    if (l.find("device node watch unavailable") != std::string::npos) {
      ++lines;
      EXPECT_NE(l.find("\"look\":\"pads\""), std::string::npos) << l;
      EXPECT_NE(l.find("Not a directory"), std::string::npos) << l;
    }
  EXPECT_EQ(lines, 1);
  FakeClock clock;
  const uint64_t seen = w->Generation();
  bool slept = false;
  std::jthread sleeper([&] { slept = w->SleepUnlessChanged(clock, {}, seen, 2s); });
  clock.WaitForSleepers(1);
  clock.Advance(2s);
  sleeper.join();
  EXPECT_TRUE(slept);
}

}  // namespace
}  // namespace velmorant::devwatch

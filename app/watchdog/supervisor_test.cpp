// The watchdog's loop over scripted programs and a fake clock: restarts,
// the crash window, and the emergency exit's two signals.
#include "app/watchdog/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace velmorant::watchdog {
namespace {

using namespace std::chrono_literals;

// A program that ends as scripted, or when a signal the script names as
// deadly arrives.
class ScriptedChild : public Child {
 public:
  ScriptedChild(std::optional<Exit> exit, std::vector<int>* signals, std::set<int> deadly)
      : exit_(exit), signals_(signals), deadly_(std::move(deadly)) {}
  Exit Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exit_.has_value(); });
    return *exit_;
  }
  void Signal(int sig) override {
    std::lock_guard lock(mu_);
    signals_->push_back(sig);
    if (deadly_.count(sig)) exit_ = Exit{.signalled = true, .code = sig};
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Exit> exit_;
  std::vector<int>* signals_;
  std::set<int> deadly_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  // Each start takes the next scripted end; nullopt: runs until a deadly signal.
  Supervisor make(std::deque<std::optional<Exit>> script, std::set<int> deadly = {},
                  std::function<void()> onStart = {}) {
    script_ = std::move(script);
    return Supervisor({
        .start = [this, deadly, onStart]() -> Result<std::unique_ptr<Child>> {
          ++starts_;
          if (onStart) onStart();
          if (script_.empty()) return Fail(Error("script ended"));
          auto next = script_.front();
          script_.pop_front();
          return std::unique_ptr<Child>(std::make_unique<ScriptedChild>(next, &signals_, deadly));
        },
        .leave =
            [this] {
              ++leaves_;
              return Ok();
            },
        .registered = registered_,
        .displayUp = displayUp_,
        .clock = &clock_,
        .log = [](const std::string&) {},
    });
  }
  static Exit code(int c) { return {.signalled = false, .code = c}; }
  static Exit killed(int sig) { return {.signalled = true, .code = sig}; }

  FakeClock clock_;
  std::deque<std::optional<Exit>> script_;
  std::vector<int> signals_;
  int starts_ = 0;
  int leaves_ = 0;
  std::function<bool()> registered_, displayUp_;
};

TEST_F(SupervisorTest, RestartCodeStartsAgainAndAnotherCodeEnds) {
  struct Row {
    const char* name;
    std::deque<std::optional<Exit>> script;
    int starts;
    int rc;
  } rows[] = {
      {"42 then 0", {code(42), code(0)}, 2, 0},
      {"42 twice then 3", {code(42), code(42), code(3)}, 3, 3},
      {"1 at once", {code(1)}, 1, 1},
  };
  for (auto& r : rows) {
    starts_ = leaves_ = 0;
    auto sup = make(r.script);
    EXPECT_EQ(sup.Run(), r.rc) << r.name;
    EXPECT_EQ(starts_, r.starts) << r.name;
    EXPECT_EQ(leaves_, 0) << r.name;  // shell mode stays for the next sign-in
  }
}

TEST_F(SupervisorTest, ThirdCrashWithinAMinuteLeavesShellMode) {
  auto sup = make({killed(SIGSEGV), killed(SIGABRT), killed(SIGKILL), code(0)});
  EXPECT_EQ(sup.Run(), 1);
  EXPECT_EQ(starts_, 3);  // no fourth start
  EXPECT_EQ(leaves_, 1);
}

// A program whose display went away ends with code 1. While shell mode is
// registered that is a crash: started again, and the third one in a row
// leaves shell mode. Code 0 stays the program's own end.
TEST_F(SupervisorTest, AnErrorCodeWhileShellModeIsRegisteredIsACrash) {
  struct Row {
    const char* name;
    std::deque<std::optional<Exit>> script;
    int starts;
    int rc;
    int leaves;
  } rows[] = {
      {"1 three times", {code(1), code(1), code(1), code(0)}, 3, 1, 1},
      {"1 then 0", {code(1), code(0)}, 2, 0, 0},
      {"2 then a signal then 0", {code(2), killed(SIGSEGV), code(0)}, 3, 0, 0},
  };
  bool registered = true;
  registered_ = [&] { return registered; };
  for (auto& r : rows) {
    starts_ = leaves_ = 0;
    auto sup = make(r.script);
    EXPECT_EQ(sup.Run(), r.rc) << r.name;
    EXPECT_EQ(starts_, r.starts) << r.name;
    EXPECT_EQ(leaves_, r.leaves) << r.name;
  }
  // Once shell mode is left, an error code ends the watchdog.
  registered = false;
  starts_ = 0;
  auto sup = make({code(1)});
  EXPECT_EQ(sup.Run(), 1);
  EXPECT_EQ(starts_, 1);
}

// After a crash the next start waits until a display is there; the
// emergency exit ends that wait.
TEST_F(SupervisorTest, TheStartAfterACrashWaitsForADisplay) {
  registered_ = [] { return true; };
  std::atomic<bool> up = false;
  std::atomic<int> asked = 0;
  displayUp_ = [&] {
    ++asked;
    return up.load();
  };
  auto sup = make({code(1), code(0)});
  std::thread run([&] { EXPECT_EQ(sup.Run(), 0); });
  clock_.WaitForSleepers(1);
  clock_.Advance(1s);
  clock_.WaitForSleepers(1);  // asked again and still no display
  EXPECT_EQ(starts_, 1);
  EXPECT_GE(asked.load(), 2);
  up = true;
  clock_.Advance(1s);
  run.join();
  EXPECT_EQ(starts_, 2);

  up = false;
  starts_ = leaves_ = 0;
  auto stuck = make({code(1)});
  std::thread run2([&] { EXPECT_EQ(stuck.Run(), 0); });
  clock_.WaitForSleepers(1);
  stuck.Emergency();
  run2.join();
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(leaves_, 1);
}

TEST_F(SupervisorTest, CrashesFartherApartThanAMinuteKeepRestarting) {
  int n = 0;
  auto sup =
      make({killed(SIGSEGV), killed(SIGSEGV), killed(SIGSEGV), killed(SIGSEGV), code(0)}, {}, [&] {
        if (n++ > 0) clock_.Advance(31s);  // each crash 31 s after the one before
      });
  EXPECT_EQ(sup.Run(), 0);
  EXPECT_EQ(starts_, 5);
  EXPECT_EQ(leaves_, 0);
}

TEST_F(SupervisorTest, EmergencyEndsTheProgramWithTermAndLeaves) {
  std::promise<void> started;
  auto sup = make({std::nullopt}, {SIGTERM}, [&] { started.set_value(); });
  std::thread run([&] { EXPECT_EQ(sup.Run(), 0); });
  started.get_future().wait();
  sup.Emergency();
  run.join();
  EXPECT_EQ(signals_, std::vector<int>{SIGTERM});
  EXPECT_EQ(leaves_, 1);
  EXPECT_EQ(starts_, 1);
}

TEST_F(SupervisorTest, EmergencyKillsAProgramThatIgnoresTermAfterFiveSeconds) {
  std::promise<void> started;
  auto sup = make({std::nullopt}, {SIGKILL}, [&] { started.set_value(); });
  std::thread run([&] { EXPECT_EQ(sup.Run(), 0); });
  started.get_future().wait();
  std::thread press([&] { sup.Emergency(); });
  clock_.WaitForSleepers(1);
  clock_.Advance(4s);
  clock_.WaitForSleepers(1);  // still waiting after 4 s: only SIGTERM so far
  EXPECT_EQ(signals_, std::vector<int>{SIGTERM});
  clock_.Advance(1s);
  press.join();
  run.join();
  EXPECT_EQ(signals_, (std::vector<int>{SIGTERM, SIGKILL}));
  EXPECT_EQ(leaves_, 1);
}

}  // namespace
}  // namespace velmorant::watchdog

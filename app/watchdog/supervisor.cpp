/*
 * Keeps one child program running: Run starts it, waits for its end and decides from the exit
 * whether to start it again, return its code or leave shell mode. Emergency, called from another
 * thread, ends the child and makes Run leave. Both share the emergency flag and the current child
 * under mu_, which neither holds while it waits.
 */
#include "app/watchdog/supervisor.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <deque>

namespace velmorant::watchdog {
namespace {

using namespace std::chrono_literals;

constexpr int kCrashLimit = 3;
constexpr auto kCrashWindow = 60s;
constexpr auto kTermGrace = 5s;
constexpr auto kDisplayPoll = 1s;

}  // namespace

Supervisor::Supervisor(Options opts)
    : opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : SystemClock()) {}

void Supervisor::say(const std::string& line) const {
  if (opts_.log) return opts_.log(line);
  std::fprintf(stderr, "velmorant-watchdog: %s\n", line.c_str());
}

// A non-zero code other than kRestartCode counts only while opts_.registered is set and answers
// true; otherwise Run returns that code.
bool Supervisor::crashed(const Exit& exit) const {
  if (exit.signalled) return true;
  if (exit.code == 0 || exit.code == kRestartCode) return false;
  return opts_.registered && opts_.registered();
}

void Supervisor::waitForDisplay() {
  if (!opts_.displayUp || opts_.displayUp()) return;
  say("no display: waiting for one before the next start");
  // An emergency cuts the sleep short with false; Run then meets the flag before it starts
  // anything.
  while (clock_.SleepFor(emergencyStop_.get_token(), kDisplayPoll)) {
    if (opts_.displayUp()) return;
  }
}

int Supervisor::Run() {
  std::deque<Clock::SteadyTime> crashes;
  for (;;) {
    std::stop_source ended;
    auto child = [&]() -> Result<std::unique_ptr<Child>> {
      // Starting and setting current_ under one lock means an Emergency either prevents the start
      // or finds a child to signal.
      std::lock_guard lock(mu_);
      if (emergency_) return std::unique_ptr<Child>();
      auto c = opts_.start();
      if (c) {
        current_ = c->get();
        currentEnded_ = ended;
      }
      return c;
    }();
    if (!child) {
      say("cannot start the program: " + child.error().message());
      return 1;
    }
    Exit exit{};
    if (*child) {
      exit = (*child)->Wait();
      std::lock_guard lock(mu_);
      // Cleared before the child is destroyed at the end of this pass, so Emergency never uses a
      // dangling pointer.
      current_ = nullptr;
      ended.request_stop();
    }
    bool leaving = false;
    {
      std::lock_guard lock(mu_);
      leaving = emergency_;
    }
    if (leaving) {
      say("emergency exit: leaving shell mode");
      if (Status st = opts_.leave(); !st) say("leave shell mode: " + st.error().message());
      return 0;
    }
    if (!exit.signalled && exit.code == kRestartCode) {
      say("restart requested");
      continue;
    }
    if (!crashed(exit)) {
      say(fmt::format("the program ended with code {}", exit.code));
      return exit.code;
    }
    const auto now = clock_.Steady();
    // Crashes at 0, 50 and 70 s leave two in the window; another at 100 s makes three, and Run
    // leaves.
    crashes.push_back(now);
    while (now - crashes.front() > kCrashWindow) crashes.pop_front();
    say(exit.signalled ? fmt::format("the program died by signal {}", exit.code)
                       : fmt::format("the program ended with code {} in shell mode", exit.code));
    if (int(crashes.size()) >= kCrashLimit) {
      say(fmt::format("{} crashes within {} s: leaving shell mode", kCrashLimit,
                      std::chrono::duration_cast<std::chrono::seconds>(kCrashWindow).count()));
      if (Status st = opts_.leave(); !st) say("leave shell mode: " + st.error().message());
      return 1;
    }
    waitForDisplay();
  }
}

void Supervisor::Emergency() {
  std::stop_token ended;
  {
    std::lock_guard lock(mu_);
    emergency_ = true;
    emergencyStop_.request_stop();  // ends a wait for a display
    if (!current_) return;          // between two starts: Run sees the flag
    current_->Signal(SIGTERM);
    ended = currentEnded_.get_token();
  }
  // Sleeps unlocked because Run needs mu_ to clear current_. No new child can start by now, so
  // SIGKILL can only hit the one that got SIGTERM.
  if (clock_.SleepFor(ended, kTermGrace)) {
    std::lock_guard lock(mu_);
    if (current_) current_->Signal(SIGKILL);
  }
}

}  // namespace velmorant::watchdog

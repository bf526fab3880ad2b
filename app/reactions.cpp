/*
 * Builds callbacks that let one service act on another's events, and hooks up the pad and
 * play-session ones. Those two look up the record through `published` when they fire, so an event
 * before publication does nothing, and they leave the work to its task group.
 */
#include "app/reactions.h"

#include "app/app_options.h"
#include "app/app_run.h"
#include "app/app_tv.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/controller/controller.h"
#include "internal/logging/log.h"
#include "internal/playtime/playtime.h"
#include "internal/util/clock.h"
#include "internal/util/task_group.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {

// Holds `f` by reference, so that record must outlive both the callback and the wake task.
std::function<void(const std::string&)> padConnected(const ServiceHost& h, const Facilities& f) {
  const Clock& clock = h.options.taskClock ? *h.options.taskClock : SystemClock();
  const auto started = clock.Steady();
  return [&f, &clock, started, published = h.published](const std::string&) {
    // The setting is read at each event, so a change applies at once; a pad at exactly 10 s is
    // still ignored.
    if (!f.cfg->Snapshot().TVWakeOnController ||
        clock.Steady() - started <= std::chrono::seconds(10))
      return;
    if (auto s = published(); s && s->tasks)
      s->tasks->Start([&f](const Context&) { wakeTV(f, "controller"); });
  };
}

display::Changed displayChanged(const Facilities& f) {
  return [shell = f.shellMode, state = f.display,
          windows = f.windows](const std::vector<display::Monitor>&) {
    if (shell && !state->pickSpanning.load() && winutil::FitSelfToMonitor(*windows))
      logging::Info("shell window re-fitted to monitor after display change");
  };
}

std::function<void(const std::string&)> sessionStarted(
    std::function<std::shared_ptr<const Services>()> published) {
  return [published = std::move(published)](const std::string& gameID) {
    if (gameID.empty()) return;
    // The task's copy of `s` keeps the record alive until the adoption ends.
    if (auto s = published(); s && s->tasks)
      s->tasks->Start([s, gameID](const Context&) { adoptRunningGame(s, gameID); });
  };
}

// The pad rule's 10 s start counting here.
void ConnectReactions(const ServiceHost& h, const Services& s) {
  if (s.controller) s.controller->OnConnected(padConnected(h, s));
  if (s.playtime) s.playtime->OnSessionStart(sessionStarted(h.published));
}

}  // namespace velmorant::app

#include "app/reactions.h"

#include "app/app.h"
#include "app/app_run.h"
#include "app/app_tv.h"
#include "internal/config/config.h"
#include "internal/controller/controller.h"
#include "internal/logging/log.h"
#include "internal/playtime/playtime.h"
#include "internal/util/clock.h"
#include "internal/util/task_group.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {

std::function<void(const std::string&)> padConnected(App& app) {
  const Clock& clock = app.options().taskClock ? *app.options().taskClock : SystemClock();
  const auto started = clock.Steady();
  return [&app, &clock, started](const std::string&) {
    if (!app.cfg()->Snapshot().TVWakeOnController ||
        clock.Steady() - started <= std::chrono::seconds(10))
      return;
    if (auto s = app.services(); s && s->tasks)
      s->tasks->Start([&app](const Context&) { wakeTV(app, "controller"); });
  };
}

display::Changed displayChanged(const Facilities& f) {
  return [shell = f.shellMode, state = f.display,
          windows = f.windows](const std::vector<display::Monitor>&) {
    if (shell && !state->pickSpanning.load() && winutil::FitSelfToMonitor(*windows))
      logging::Info("shell window re-fitted to monitor after display change");
  };
}

std::function<void(const std::string&)> sessionStarted(App& app) {
  return [&app](const std::string& gameID) {
    if (gameID.empty()) return;
    if (auto s = app.services(); s && s->tasks)
      s->tasks->Start([&app, gameID](const Context&) { adoptRunningGame(app, gameID); });
  };
}

void ConnectReactions(App& app, const Services& s) {
  if (s.controller) s.controller->OnConnected(padConnected(app));
  if (s.playtime) s.playtime->OnSessionStart(sessionStarted(app));
}

}  // namespace velmorant::app

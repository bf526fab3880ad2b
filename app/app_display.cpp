// The monitor operations of the console face: the list, the single-monitor
// pick and its undo, and the pick flow that spans the window over every
// monitor so that the page can offer a choice on each; the display watch of
// the start-up.
#include "app/app_display.h"

#include "app/app.h"
#include "app/bound_ops.h"
#include "app/reactions.h"
#include "internal/config/config.h"
#include "internal/display/display.h"
#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/process/process.h"
#include "internal/util/task_group.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {

using nlohmann::json;

std::string displayBackupFile(const App& app) {
  return display::backupPath(app.cfg()->Snapshot().UserDataDir);
}

void startDisplayWatch(App& app, const Services& s) {
  s.displayWatch->Start([&app, ds = app.displaySettings(),
                         changed = displayChanged(app)](const Context& ctx) {
    platform::NameThisThread("display watch");
    display::Watch(
        ctx, *ds, [&app](std::string_view name, const json& payload) { app.emit(name, payload); },
        std::chrono::seconds(5), changed);
  });
}

namespace {

// The answer of PrepareMonitorPick: the monitors and the virtual desktop.
json pickPrep(const std::vector<display::Monitor>& monitors, const winutil::Box& v) {
  nlohmann::ordered_json j;
  j["monitors"] = monitors;
  if (monitors.empty()) j["monitors"] = nlohmann::ordered_json::array();
  j["vx"] = v.X;
  j["vy"] = v.Y;
  j["vw"] = v.W;
  j["vh"] = v.H;
  return json(j);
}

// Clears the pick flag when the operation returns, whichever way.
struct EndPick {
  App& app;
  ~EndPick() { app.pickSpanning().store(false); }
};

const BoundOps kDisplayOps({
    {"ListMonitors",
     [](App& app, const Args&) -> Result<json> {
       auto list = display::List(*app.displaySettings());
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"MakeSoleMonitor",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) {
         return NoResult(display::MakeSole(*app.displaySettings(), displayBackupFile(app), id));
       });
     }},
    {"RestoreMonitorConfig",
     [](App& app, const Args&) -> Result<json> {
       return NoResult(display::RestoreSaved(*app.displaySettings(), displayBackupFile(app)));
     }},
    {"PrepareMonitorPick",
     [](App& app, const Args&) -> Result<json> {
       auto ds = app.displaySettings();
       (void)display::RestoreSaved(*ds,
                                   displayBackupFile(app));  // the pick starts from the full layout
       app.pickSpanning().store(true);
       const winutil::Box v = winutil::SpanVirtualScreen(*app.windows());
       // A listing error leaves the flag set: the window still spans.
       auto list = display::List(*ds);
       if (!list) return Fail(list.error());
       return pickPrep(*list, v);
     }},
    {"FinishMonitorPick",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         EndPick end{app};
         auto ds = app.displaySettings();
         if (Status st = display::MakeSole(*ds, displayBackupFile(app), id); !st)
           return Fail(st.error());
         if (auto list = display::List(*ds))
           for (const display::Monitor& m : *list)
             if (m.ID == id) winutil::MoveToRect(*app.windows(), 0, 0, m.Width, m.Height);
         return NoResult();
       });
     }},
    {"CancelMonitorPick",
     [](App& app, const Args&) -> Result<json> {
       EndPick end{app};
       auto list = display::List(*app.displaySettings());
       if (!list) return Fail(list.error());
       const display::Monitor* to = list->empty() ? nullptr : &list->front();
       for (const display::Monitor& m : *list)
         if (m.IsPrimary) {
           to = &m;
           break;
         }
       if (to)
         winutil::MoveToRect(*app.windows(), to->PositionX, to->PositionY, to->Width, to->Height);
       return NoResult();
     }},
});

}  // namespace
}  // namespace velmorant::app

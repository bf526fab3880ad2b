// The monitor operations of the console face: the list, the single-monitor
// pick and its undo, and the pick flow that spans the window over every
// monitor so that the page can offer a choice on each; the display watch of
// the start-up.
#include "app/app_display.h"

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/reactions.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/display/display.h"
#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/process/process.h"
#include "internal/util/task_group.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {

using nlohmann::json;

std::string displayBackupFile(const Facilities& f) {
  return display::backupPath(f.cfg->Snapshot().UserDataDir);
}

void startDisplayWatch(const Face& face, const Services& s) {
  s.displayWatch->Start([&face, ds = s.displaySettings,
                         changed = displayChanged(s)](const Context& ctx) {
    platform::NameThisThread("display watch");
    display::Watch(
        ctx, *ds, [&face](std::string_view name, const json& payload) { face.emit(name, payload); },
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
  DisplayState& state;
  ~EndPick() { state.pickSpanning.store(false); }
};

const BoundOps kDisplayOps({
    {"ListMonitors",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto list = display::List(*f.displaySettings);
       if (!list) return Fail(list.error());
       return Answer(*list);
     }},
    {"MakeSoleMonitor",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) {
         return NoResult(display::MakeSole(*f.displaySettings, displayBackupFile(f), id));
       });
     }},
    {"RestoreMonitorConfig",
     [](const Facilities& f, const Args&) -> Result<json> {
       return NoResult(display::RestoreSaved(*f.displaySettings, displayBackupFile(f)));
     }},
    {"PrepareMonitorPick",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto ds = f.displaySettings;
       (void)display::RestoreSaved(*ds,
                                   displayBackupFile(f));  // the pick starts from the full layout
       f.display->pickSpanning.store(true);
       const winutil::Box v = winutil::SpanVirtualScreen(*f.windows);
       // A listing error leaves the flag set: the window still spans.
       auto list = display::List(*ds);
       if (!list) return Fail(list.error());
       return pickPrep(*list, v);
     }},
    {"FinishMonitorPick",
     [](const Facilities& f, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         EndPick end{*f.display};
         auto ds = f.displaySettings;
         if (Status st = display::MakeSole(*ds, displayBackupFile(f), id); !st)
           return Fail(st.error());
         if (auto list = display::List(*ds))
           for (const display::Monitor& m : *list)
             if (m.ID == id) winutil::MoveToRect(*f.windows, 0, 0, m.Width, m.Height);
         return NoResult();
       });
     }},
    {"CancelMonitorPick",
     [](const Facilities& f, const Args&) -> Result<json> {
       EndPick end{*f.display};
       auto list = display::List(*f.displaySettings);
       if (!list) return Fail(list.error());
       const display::Monitor* to = list->empty() ? nullptr : &list->front();
       for (const display::Monitor& m : *list)
         if (m.IsPrimary) {
           to = &m;
           break;
         }
       if (to) winutil::MoveToRect(*f.windows, to->PositionX, to->PositionY, to->Width, to->Height);
       return NoResult();
     }},
});

}  // namespace
}  // namespace velmorant::app

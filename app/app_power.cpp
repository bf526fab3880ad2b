// The console face's power menu: lock, sleep with the pad input paused until
// the machine wakes, and restart with the monitor layout put back first.
#include "app/app.h"
#include "app/app_display.h"
#include "app/app_gamepads.h"
#include "app/bound_ops.h"
#include "internal/display/display.h"
#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/power/power_api.h"
#include "internal/power/power.h"
#include "internal/util/clock.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

std::unique_ptr<platform::power::PowerApi> powerApi(const App& app) {
  if (app.options().powerApi) return app.options().powerApi();
  return platform::power::Logind(SystemClock());
}

const BoundOps kPowerOps({
    {"LockWorkstation",
     [](App& app, const Args&) -> Result<json> { return NoResult(power::Lock(*powerApi(app))); }},
    {"SleepWorkstation",
     [](App& app, const Args&) -> Result<json> {
       auto api = powerApi(app);
       pauseController(app, true);
       Status st = power::Sleep(*api);
       pauseController(app, false);
       return NoResult(st);
     }},
    {"RebootWorkstation",
     [](App& app, const Args&) -> Result<json> {
       if (Status st = display::RestoreSaved(*app.displaySettings(), displayBackupFile(app)); !st)
         logging::Warn("restore monitors before reboot (non-fatal)", {{"err", st.error()}});
       return NoResult(power::Reboot(*powerApi(app)));
     }},
});

}  // namespace
}  // namespace velmorant::app

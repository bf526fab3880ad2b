// The console face's power menu: lock, sleep with the pad input paused until
// the machine wakes, and restart with the monitor layout put back first.
#include "app/app_display.h"
#include "app/app_gamepads.h"
#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/display/display.h"
#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/power/power_api.h"
#include "internal/power/power.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

const BoundOps kPowerOps({
    {"LockWorkstation",
     [](const Facilities& f, const Args&) -> Result<json> {
       return NoResult(power::Lock(*f.power()));
     }},
    {"SleepWorkstation",
     [](const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> {
       auto api = f.power();
       pauseController(s.get(), true);
       Status st = power::Sleep(*api);
       pauseController(s.get(), false);
       return NoResult(st);
     }},
    {"RebootWorkstation",
     [](const Facilities& f, const Args&) -> Result<json> {
       if (Status st = display::RestoreSaved(*f.displaySettings, displayBackupFile(f)); !st)
         logging::Warn("restore monitors before reboot (non-fatal)", {{"err", st.error()}});
       return NoResult(power::Reboot(*f.power()));
     }},
});

}  // namespace
}  // namespace velmorant::app

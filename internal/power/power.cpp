/*
 * Passes each request straight to the PowerApi and hands the Status to one helper, which puts the
 * step's name before the cause on failure.
 */
#include "internal/power/power.h"

#include "internal/platform/power/power_api.h"

namespace velmorant::power {
namespace {

Status named(Status st, std::string_view step) {
  if (!st) return Fail(Wrap(st.error(), step));
  return Ok();
}

}  // namespace

Status Lock(PowerApi& api) { return named(api.Lock(), "LockSession"); }
Status Sleep(PowerApi& api) { return named(api.Suspend(), "Suspend"); }
Status Reboot(PowerApi& api) { return named(api.Reboot(), "Reboot"); }

}  // namespace velmorant::power

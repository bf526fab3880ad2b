// Bound operations of the settings page's shell-mode and automatic-login
// cards: the watchdog's install and sign-in entry, and the routes to the
// session's automatic login.
#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/autologin/autologin.h"
#include "internal/releases/releases.h"
#include "internal/shellmode/shellmode.h"
#include "internal/updater/updater.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

shellmode::WatchdogOrigin origin(const Facilities& f) {
  if (f.watchdogOrigin) return f.watchdogOrigin();
  const std::string self = updater::RunningPath().value_or("");
  return {.besideDir = self.empty() ? "" : self.substr(0, self.rfind('/')),
          .sources = releases::defaultSources(releases::BuildSettings())};
}

Status enableShellMode(const Facilities& f, const std::shared_ptr<const Services>& s) {
  // The copy or download runs as a task of the application, so that
  // shut-down cancels it instead of waiting for the release host.
  auto ensure = [&](const Context& ctx) {
    return shellmode::EnsureWatchdog(ctx, *f.machine(), origin(f));
  };
  auto watchdog = s && s->tasks ? s->tasks->Run(ensure) : ensure(Context::Background());
  if (!watchdog) return Fail(Wrap(watchdog.error(), "download watchdog"));
  Result<std::string> running = updater::RunningPath();
  if (!running) return Fail(Wrap(Error("/proc/self/exe cannot be read"), "resolve self exe"));
  const std::string exe = *running;
  if (Status st = shellmode::Enable(*f.machine(), exe); !st)
    return Fail(Wrap(st.error(), "write autostart entry"));
  return Ok();
}

const BoundOps kShellModeOps({
    {"GetShellModeStatus",
     [](const Facilities& f, const Args&) -> Result<json> {
       auto paths = shellmode::ResolvePaths(*f.machine());
       if (!paths) return Fail(paths.error());
       auto registered = shellmode::IsRegistered(*f.machine());
       if (!registered) return Fail(registered.error());
       const shellmode::ShellModeStatus st{.WatchdogPresent = paths->WatchdogPresent(),
                                           .Registered = *registered,
                                           .RunningAsShell = f.shellMode};
       return json{{"watchdogPresent", st.WatchdogPresent},
                   {"registered", st.Registered},
                   {"runningAsShell", st.RunningAsShell}};
     }},
    {"EnableShellMode",
     [](const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> { return NoResult(enableShellMode(f, s)); }},
    {"DisableShellMode",
     [](const Facilities& f, const Args&) -> Result<json> {
       return NoResult(shellmode::Disable(*f.machine()));
     }},
    {"GetAutoLoginStatus",
     [](const Args&) -> Result<json> {
       return json{{"checkboxHidden", autologin::AutoLoginStatus{}.CheckboxHidden}};
     }},
    {"OpenAutoLoginConfigurator",
     [](const Facilities& f, const Args&) -> Result<json> {
       return NoResult(autologin::OpenConfigurator(f.startProgram));
     }},
    // The name the page knows; here it switches automatic login on for the
    // current user through AccountsService.
    {"OpenSysinternalsAutologon",
     [](const Facilities& f, const Args&) -> Result<json> {
       if (f.enableAutomaticLogin) return NoResult(f.enableAutomaticLogin());
       return NoResult(autologin::EnableAutomaticLogin({}));
     }},
});

}  // namespace
}  // namespace velmorant::app

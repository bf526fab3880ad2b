// Bound operations of the settings page's shell-mode and automatic-login
// cards: the watchdog's install and sign-in entry, and the routes to the
// session's automatic login.
#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/autologin/autologin.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/releases/releases.h"
#include "internal/shellmode/shellmode.h"
#include "internal/updater/updater.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

shellmode::WatchdogOrigin origin(App& app) {
  if (app.options().watchdogOrigin) return app.options().watchdogOrigin();
  const std::string self = updater::RunningPath().value_or("");
  return {.besideDir = self.empty() ? "" : self.substr(0, self.rfind('/')),
          .sources = releases::defaultSources(releases::BuildSettings())};
}

autologin::StartFn starter(App& app) {
  if (app.options().startProgram) return app.options().startProgram;
  return [](const std::vector<std::string>& argv) -> Result<pid_t> {
    auto pid = desktop::Spawn(argv);
    if (pid) desktop::Reap(*pid, nullptr, "");
    return pid;
  };
}

Status enableShellMode(App& app) {
  // The copy or download runs as a task of the application, so that
  // shut-down cancels it instead of waiting for the release host.
  auto ensure = [&](const Context& ctx) { return shellmode::EnsureWatchdog(ctx, origin(app)); };
  auto s = app.services();
  auto watchdog = s && s->tasks ? s->tasks->Run(ensure) : ensure(Context::Background());
  if (!watchdog) return Fail(Wrap(watchdog.error(), "download watchdog"));
  Result<std::string> running = updater::RunningPath();
  if (!running) return Fail(Wrap(Error("/proc/self/exe cannot be read"), "resolve self exe"));
  const std::string exe = *running;
  if (Status st = shellmode::Enable(exe); !st)
    return Fail(Wrap(st.error(), "write autostart entry"));
  return Ok();
}

const BoundOps kShellModeOps({
    {"GetShellModeStatus",
     [](App& app, const Args&) -> Result<json> {
       auto paths = shellmode::ResolvePaths();
       if (!paths) return Fail(paths.error());
       auto registered = shellmode::IsRegistered();
       if (!registered) return Fail(registered.error());
       const shellmode::ShellModeStatus st{.WatchdogPresent = paths->WatchdogPresent(),
                                           .Registered = *registered,
                                           .RunningAsShell = app.shellMode()};
       return json{{"watchdogPresent", st.WatchdogPresent},
                   {"registered", st.Registered},
                   {"runningAsShell", st.RunningAsShell}};
     }},
    {"EnableShellMode",
     [](App& app, const Args&) -> Result<json> { return NoResult(enableShellMode(app)); }},
    {"DisableShellMode",
     [](App&, const Args&) -> Result<json> { return NoResult(shellmode::Disable()); }},
    {"GetAutoLoginStatus",
     [](App&, const Args&) -> Result<json> {
       return json{{"checkboxHidden", autologin::AutoLoginStatus{}.CheckboxHidden}};
     }},
    {"OpenAutoLoginConfigurator",
     [](App& app, const Args&) -> Result<json> {
       return NoResult(autologin::OpenConfigurator(starter(app)));
     }},
    // The name the page knows; here it switches automatic login on for the
    // current user through AccountsService.
    {"OpenSysinternalsAutologon",
     [](App& app, const Args&) -> Result<json> {
       if (app.options().enableAutomaticLogin)
         return NoResult(app.options().enableAutomaticLogin());
       return NoResult(autologin::EnableAutomaticLogin({}));
     }},
});

}  // namespace
}  // namespace velmorant::app

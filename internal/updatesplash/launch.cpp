// The old instance's side: start the splash and wait until it is shown; and
// the new instance's ready signal.
#include <sys/syscall.h>
#include <unistd.h>

#include "internal/platform/process/spawn.h"
#include "internal/updatesplash/events.h"
#include "internal/updatesplash/splash.h"
#include "internal/updatesplash/updatesplash.h"

namespace velmorant::updatesplash {

Status Launch(const LaunchOptions& o) {
  Result<Event> shown = Event::Create(ShownEventName(::getpid()));
  if (!shown) return Fail(Wrap(shown.error(), "create shown event"));

  std::vector<std::string> args = {
      o.exe,    "--update-splash",
      "--pid",  std::to_string(::getpid()),
      "--to",   o.version,
      "--rect", fmt::format("{},{},{},{}", o.rect.left, o.rect.top, o.rect.width, o.rect.height)};
  if (o.shell) args.push_back("--shell");
  if (o.relaunch) args.push_back("--relaunch");
  // Outlives this process and its terminal; never waited for, so reaped in
  // the background.
  Result<platform::Spawned> splash = platform::Spawn(args, {.detach = true});
  if (!splash) return Fail(Wrapf(splash.error(), "start {}", o.exe));

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, splash->Pid(), 0));
  Event::Outcome got = shown->Wait(o.wait, pidfd);
  if (pidfd >= 0) ::close(pidfd);
  if (got != Event::Outcome::Set) return Fail(Error("splash did not show within 3 s"));
  return Ok();
}

void SignalReady() { (void)Event::Set(std::string(kReadyEvent)); }  // false: no splash waits

}  // namespace velmorant::updatesplash

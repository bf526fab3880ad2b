// The old instance's side: start the splash and wait until it is shown; and
// the new instance's ready signal.
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/namedevent/named_event.h"
#include "internal/platform/process/spawn.h"
#include "internal/updatesplash/splash.h"
#include "internal/updatesplash/updatesplash.h"

namespace velmorant::updatesplash {

Status Launch(const LaunchOptions& o) {
  Result<platform::NamedEvent> shown =
      platform::NamedEvent::Create(ShownEventName(platform::ProcessID()));
  if (!shown) return Fail(Wrap(shown.error(), "create shown event"));

  std::vector<std::string> args = {
      o.exe,    "--update-splash",
      "--pid",  std::to_string(platform::ProcessID()),
      "--to",   o.version,
      "--rect", fmt::format("{},{},{},{}", o.rect.left, o.rect.top, o.rect.width, o.rect.height)};
  if (o.shell) args.push_back("--shell");
  if (o.relaunch) args.push_back("--relaunch");
  // Outlives this process and its terminal; never waited for, so reaped in
  // the background.
  Result<platform::Spawned> splash = platform::Spawn(args, {.detach = true});
  if (!splash) return Fail(Wrapf(splash.error(), "start {}", o.exe));

  const platform::ProcessWatch ended = platform::ProcessWatch::Open(splash->Pid());
  platform::NamedEvent::Outcome got = shown->Wait(o.wait, ended.fd());
  if (got != platform::NamedEvent::Outcome::Set)
    return Fail(Error("splash did not show within 3 s"));
  return Ok();
}

void SignalReady() {
  (void)platform::NamedEvent::Set(std::string(kReadyEvent));
}  // false: no splash waits

}  // namespace velmorant::updatesplash

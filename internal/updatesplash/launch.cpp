// The old instance's side: start the splash and wait until it is shown; and
// the new instance's ready signal.
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "internal/updatesplash/events.h"
#include "internal/updatesplash/splash.h"
#include "internal/updatesplash/updatesplash.h"

extern char** environ;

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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // outlives this process and its terminal
  pid_t pid = 0;
  int rc = posix_spawn(&pid, o.exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Errorf("start {}: {}", o.exe, std::strerror(rc)));

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Event::Outcome got = shown->Wait(o.wait, pidfd);
  if (pidfd >= 0) ::close(pidfd);
  // Never waited for; reaped in the background so it leaves no zombie while
  // this process lives on.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  if (got != Event::Outcome::Set) return Fail(Error("splash did not show within 3 s"));
  return Ok();
}

void SignalReady() { (void)Event::Set(std::string(kReadyEvent)); }  // false: no splash waits

}  // namespace velmorant::updatesplash

/*
 * Starts xdg-open and dbus-send for the desktop launcher and sees that each child process is
 * reaped. Opening goes through one helper that waits briefly for an early failure and otherwise
 * hands the child to a detached thread. Selecting a file starts dbus-send without waiting for its
 * result; if it fails, the reaping thread opens the parent folder instead. Errors of that second
 * path can only be logged, since the caller has already had its answer.
 */
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/util/strings.h"

extern char** environ;

namespace velmorant::desktop {
namespace {

bool isFolder(const std::string& p) {
  // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be read
  // does not.
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& p) {
  size_t slash = p.find_last_of('/');
  // "save.zip" gives ".", "/save.zip" gives "/", and "/srv/games/save.dat" gives "/srv/games".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

Status startAndReap(std::vector<std::string> argv, void (*done)(int, const std::string&) = nullptr,
                    std::string arg = "") {
  Result<pid_t> pid = Spawn(argv);
  if (!pid) return Fail(pid.error());
  Reap(*pid, done, std::move(arg));
  return Ok();
}

// How long an opener may take to say that it cannot open something. One
// that is still running then has found a handler (some stay until the
// handler ends) and is left to finish on its own.
constexpr int kOpenerVerdictMs = 1500;

// xdg-open's exit codes.
std::string openerFailure(int code) {
  switch (code) {
    case 1:
      return "error in command line syntax";
    case 2:
      return "file does not exist";
    case 3:
      return "no method available";
    case 4:
      return "the action failed";
    default:
      return "exit status " + std::to_string(code);
  }
}

// Starts xdg-open with `arg` and answers its verdict: a failure it reports
// within the bound is an error ("xdg-open <arg>: no method available").
Status startOpener(const std::string& arg) {
  Result<pid_t> pid = Spawn({"xdg-open", arg});
  if (!pid) return Fail(pid.error());
  // The descriptor becomes readable when the child ends, which allows a wait with a time limit;
  // waitpid has none.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  // Without a pidfd, for instance on a kernel that lacks the call, no verdict can be awaited: a
  // successful start counts as success.
  if (pidfd < 0) {
    Reap(*pid, nullptr, "");
    return Ok();
  }
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, kOpenerVerdictMs);
  while (r < 0 && errno == EINTR);
  close(pidfd);
  // Still running at the limit, or poll failed: the child is left to the reaper thread, so it does
  // not stay a zombie.
  if (r <= 0) {
    Reap(*pid, nullptr, "");
    return Ok();
  }
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code; -1 makes it a failure, "exit status -1".
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return Ok();
  return Fail(Errorf("xdg-open {}: {}", arg, openerFailure(code)));
}

// The FileManager1 call failed (no such service, say): open the folder
// without the selection.
void openFolderAfterFailedSelect(int status, const std::string& hostPath) {
  if (status == 0) return;
  if (Status s = startOpener(parentOf(hostPath)); !s)
    logging::Warn("file manager: open folder", {{"path", hostPath}, {"err", s.error()}});
}

class SystemLauncherImpl final : public Launcher {
 public:
  Status OpenURI(const std::string& uri) override { return startOpener(uri); }

  Status ShowInFileManager(const std::string& hostPath, bool select) override {
    if (!select) return startOpener(hostPath);
    // The encoding also matters to dbus-send, which splits array items at commas: "a,b" is passed
    // as "a%2Cb" and stays one item.
    return startAndReap(
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
         "--type=method_call", "/org/freedesktop/FileManager1",
         "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileURI(hostPath), "string:"},
        openFolderAfterFailedSelect, hostPath);
  }

  Status OpenFolder(const std::string& hostFolder) override {
    // The check comes first because xdg-open would open a plain file with its handler.
    if (!isFolder(hostFolder)) return Fail(Errorf("not a folder: {}", hostFolder));
    return startOpener(hostFolder);
  }
};

}  // namespace

Result<pid_t> Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error("start: no program"));
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn; the cast only suits the C
  // signature, and the null ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns the error number itself and does not report it through errno.
  if (rc != 0) return Fail(Errorf("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

void Reap(pid_t pid, void (*done)(int, const std::string&), std::string arg) {
  // The thread owns its copy of `arg`, since the caller has usually returned by the time the child
  // ends.
  std::thread([pid, done, arg = std::move(arg)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (done) done(WIFEXITED(status) ? WEXITSTATUS(status) : -1, arg);
  }).detach();
}

std::string FileURI(const std::string& hostPath) {
  return "file://" + strutil::PercentEncode(hostPath, "/");
}

std::shared_ptr<Launcher> SystemLauncher() {
  static const std::shared_ptr<Launcher> launcher = std::make_shared<SystemLauncherImpl>();
  return launcher;
}

}  // namespace velmorant::desktop

/*
 * Answers whether a scheme has a handler and sends URIs down one of two roads: Wine's "start"
 * through the process system, or the desktop launcher. The classes root is asked first, and the
 * xdg-mime child runs only when that finds nothing. Answers are not kept here, so each Registered
 * or Open call asks again.
 */
#include "internal/platform/urihandler/urihandler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "internal/platform/desktop/desktop.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"

extern char** environ;

namespace velmorant::urihandler {
namespace {

// Runs a program (looked up on PATH, no shell) and returns the first line of
// its standard output, or "" when it cannot be run or fails. Used for the
// short xdg-mime query only.
std::string firstLineOf(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into children. The dup2 onto descriptor 1 makes a
  // copy without that flag, so the child keeps only its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must go before the read loop; while it is open, read never reports end
  // of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "";
  }
  std::string out;
  char buf[256];
  ssize_t n;
  // Reads to the end although one line is wanted: closing early could kill the child with SIGPIPE
  // and turn a good answer into a failure. A read interrupted by a signal is retried.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "";
  // "vmdesk.desktop\n" gives "vmdesk.desktop"; without a newline, find returns npos and substr
  // keeps the whole text.
  return out.substr(0, out.find('\n'));
}

bool registeredInPrefix(const std::string& scheme) {
  auto key = platform::Current()->Registry().OpenKey(platform::Hive::ClassesRoot, scheme);
  if (!key) return false;
  auto v = key->Value("URL Protocol");  // a text value; an empty one counts
  return v && v->IsText();
}

bool desktopHandler(const std::string& scheme) {
  return !firstLineOf({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}).empty();
}

class SystemHandlers : public Handlers {
 public:
  SystemHandlers(std::shared_ptr<platform::ProcessSystem> procs,
                 std::shared_ptr<desktop::Launcher> desktop)
      : procs_(std::move(procs)), desktop_(std::move(desktop)) {}

  bool Registered(const std::string& scheme) override {
    if (scheme.empty()) return false;
    return registeredInPrefix(scheme) || desktopHandler(scheme);
  }
  Status Open(const std::string& uri) override {
    if (registeredInPrefix(SchemeOf(uri))) return OpenInPrefix(uri);
    return OpenOnDesktop(uri);
  }
  Status OpenInPrefix(const std::string& uri) override {
    // Someone must reap Wine's "start"; it is not waited for.
    auto started = procs_->StartInPrefix({"start", uri}, "");
    if (!started) return Fail(started.error());
    // The thread's lambda owns the started process until Wait returns. Its result is dropped, so
    // Ok means that "start" was launched, not that the URI was opened.
    std::thread([p = std::shared_ptr<platform::StartedProcess>(std::move(*started))] {
      (void)p->Wait();
    }).detach();
    return Ok();
  }
  Status OpenOnDesktop(const std::string& uri) override { return desktop_->OpenURI(uri); }

 private:
  std::shared_ptr<platform::ProcessSystem> procs_;
  std::shared_ptr<desktop::Launcher> desktop_;
};

}  // namespace

std::string SchemeOf(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return uri;
  return uri.substr(0, colon);
}

std::shared_ptr<Handlers> System() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::shared_ptr<Handlers> system =
      NewHandlers(platform::Processes(), desktop::SystemLauncher());
  return system;
}

std::shared_ptr<Handlers> NewHandlers(std::shared_ptr<platform::ProcessSystem> procs,
                                      std::shared_ptr<desktop::Launcher> desktop) {
  return std::make_shared<SystemHandlers>(std::move(procs), std::move(desktop));
}

}  // namespace velmorant::urihandler

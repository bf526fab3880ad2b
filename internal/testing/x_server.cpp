#include "internal/testing/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace velmorant::testing {

Result<std::unique_ptr<XServer>> XServer::Start() {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
    return Fail(Error("Xvfb is not installed"));
  int fds[2];
  if (pipe(fds) != 0) return Fail(Error("pipe for Xvfb"));
  // Xvfb writes its display number on this descriptor once it accepts
  // connections, so no display number is guessed and no wait is timed.
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                   "tcp",  "-screen",    "0", "1920x1080x24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Fail(Error("Xvfb is not installed"));
  }
  std::string num;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  if (num.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return Fail(Error("Xvfb did not start"));
  }
  return std::unique_ptr<XServer>(new XServer(pid, ":" + num));
}

XServer::~XServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace velmorant::testing

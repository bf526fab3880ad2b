#include "internal/testing/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmorant::testing {

bool ToolAbsent(const Error& err) { return err.message().ends_with(" is not installed"); }

}  // namespace velmorant::testing

namespace velmorant::testing::detail {

// Spawns `args` with stdout on `outFd` (or /dev/null when -1) and stderr on
// /dev/null; `env` entries are set over this process's environment (an
// entry replaces a variable of the same name, which would otherwise win).
Result<pid_t> spawn(std::vector<std::string> args, int outFd, int closeFd,
                    const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  auto nameOf = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& set : env) replaced = replaced || nameOf(set) == nameOf(*e);
    if (!replaced) envStore.emplace_back(*e);
  }
  for (auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&fa, closeFd);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(Errorf("{} cannot be started", args[0]));
  return pid;
}

void endProcess(pid_t pid) {
  ::kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace velmorant::testing::detail

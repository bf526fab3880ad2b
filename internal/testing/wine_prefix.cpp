/*
 * Creates a real Wine prefix for tests, with a display of its own and a registered handler for one
 * link scheme, and installs it as the current machine. SetUp stops at the first obstacle and
 * leaves the reason in why_, with ready_ still false. TearDown looks at dir_ and ready_ to undo
 * just the part that was reached. Wine's tools run as child processes with a filtered environment,
 * while the final settings go into this process's own environment.
 */
#include "internal/testing/wine_prefix.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "internal/platform/machine/machine.h"
#include "internal/platform/machine/test_seam.h"
#include "internal/testing/x_server.h"

extern char** environ;

namespace velmorant::testing {
namespace {

// Empty when the build names no folder, which SetUp treats as programs that were not built.
std::string programsDir() {
#ifdef VELMORANT_WIN_PROGRAMS
  return VELMORANT_WIN_PROGRAMS;
#else
  return "";
#endif
}

bool onPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string_view rest(path ? path : "/usr/bin:/bin");
  while (!rest.empty()) {
    // Without a further colon the rest of the string is the last entry. "/a:/b" tries /a first,
    // drops three characters, then tries /b.
    const size_t colon = std::min(rest.find(':'), rest.size());
    const std::string cand = std::string(rest.substr(0, colon)) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return true;
    rest.remove_prefix(std::min(rest.size(), colon + 1));
  }
  return false;
}

// Runs `argv` (looked up on PATH) with this environment less DISPLAY and
// WINEPREFIX, plus `extra`; its output goes nowhere. Its exit status, -1
// when it could not run.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // Dropped so that a caller's value cannot compete with one given in `extra`.
    if (v.starts_with("DISPLAY=") || v.starts_with("WINEPREFIX=") ||
        v.starts_with("WINEDLLOVERRIDES="))
      continue;
    env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  // Pointers are taken only now that env is complete, since adding to it could move the strings.
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  // A signal may interrupt the wait, which is then repeated so that the status is still collected.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal also counts as -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

WinePrefix::WinePrefix() = default;
WinePrefix::~WinePrefix() = default;

void WinePrefix::SetUp() {
  for (const char* tool : {"wine", "wineboot", "wineserver"}) {
    if (!onPath(tool)) {
      why_ = std::string(tool) + " is not installed";
      return;
    }
  }
  if (programsDir().empty() || !std::filesystem::exists(programsDir() + "/run.exe")) {
    why_ = "the Windows test programs were not built (no x86_64-w64-mingw32-gcc)";
    return;
  }
  auto x = XServer::Start();
  if (!x) {
    why_ = x.error().message();
    return;
  }
  x_ = std::move(*x);

  char tmpl[] = "/tmp/velmorant-wine-XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_ = "no temporary folder";
    return;
  }
  // From here on TearDown removes the folder, even when a later step fails.
  dir_ = tmpl;
  // A new prefix that asks for nothing: no display, no Mono or Gecko.
  const std::vector<std::string> env{"WINEPREFIX=" + dir_, "WINEDLLOVERRIDES=mscoree,mshtml="};
  if (run({"wineboot", "-i"}, env) != 0) {
    why_ = "wineboot -i failed in " + dir_;
    return;
  }
  // The "steam:" scheme belongs to a stand-in handler, as a Steam installed
  // in the prefix would register it.
  const std::string key = "HKLM\\Software\\Classes\\steam";
  // The quotes keep a handler path with spaces in one piece, and %1 stands for the link being
  // opened.
  const std::string command = std::string("\"") + kSteamHandler + "\" \"%1\"";
  // The "URL Protocol" value marks the key as a link scheme; /ve sets the default value of the
  // command key.
  if (run({"wine", "reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"}, env) != 0 ||
      run({"wine", "reg", "add", key + "\\shell\\open\\command", "/ve", "/d", command, "/f"},
          env) != 0) {
    why_ = "wine reg add failed";
    return;
  }
  // The server writes the registry files when it ends.
  (void)run({"wineserver", "-w"}, env);
  // wineserver -w returns once the server has ended, so the registry files are on disk by now.
  auto m = platform::Machine::Open({.prefix = dir_});
  if (!m) {
    why_ = m.error().message();
    return;
  }
  // The steps from here change state outside this object; ready_ tells TearDown to reverse them.
  previous_ = platform::SetCurrentForTests(*m);
  setenv("VELMORANT_PREFIX", dir_.c_str(), 1);
  unsetenv("WINEPREFIX");
  setenv("DISPLAY", x_->Display().c_str(), 1);
  ready_ = true;
}

void WinePrefix::TearDown() {
  // Wine's processes are killed first, so that they do not write into the folder while it is being
  // deleted.
  if (!dir_.empty()) {
    (void)run({"wineserver", "-k"}, {"WINEPREFIX=" + dir_});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  if (ready_) {
    (void)platform::SetCurrentForTests(previous_);
    unsetenv("VELMORANT_PREFIX");
    unsetenv("DISPLAY");
  }
  // The display goes last, after the programs that may be using it.
  x_.reset();
  ready_ = false;
}

// Copies a built test program to a path on the current machine, replacing an older copy, and
// returns its host path. A path that cannot be mapped fails the test and gives an empty string.
std::string WinePrefix::Install(const std::string& program, const std::string& winPath) const {
  auto host = platform::Current()->HostPath(winPath);
  EXPECT_TRUE(host) << winPath;
  if (!host) return "";
  // This and the copy use the overloads that throw, so a file system error does not pass silently.
  std::filesystem::create_directories(std::filesystem::path(*host).parent_path());
  std::filesystem::copy_file(programsDir() + "/" + program, *host,
                             std::filesystem::copy_options::overwrite_existing);
  return *host;
}

}  // namespace velmorant::testing

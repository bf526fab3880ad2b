/*
 * Runs a private PulseAudio daemon on a socket in a temporary folder and returns once it accepts
 * connections. Start points this process's environment at the folder, then run() builds the
 * arguments, spawns the daemon and waits for the socket file and then for a successful connect.
 * Kill and Restart reuse the same folder and device lists, so the address in PULSE_SERVER stays
 * valid across a restart.
 */
#include "internal/testing/pulse_server.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "internal/testing/child.h"
#include "internal/testing/file_watch.h"

namespace velmorant::testing {

using namespace std::chrono_literals;

namespace {

std::string description(std::string name) {
  // Changes ASCII lower case only: "tv" becomes "Tv", while an empty name or one starting with a
  // digit stays as it is.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
  return name;
}

// The socket's file exists from its bind(); it accepts from its listen(),
// a moment later. Retries only inside that moment.
bool accepts(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    // Each attempt uses a fresh socket, as the state of one whose connect failed is not specified.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
    if (rc == 0) return true;
    // Refused means the file is there but nobody listens yet; any other error will not pass by
    // waiting.
    if (errno != ECONNREFUSED) return false;
    sched_yield();
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<PulseServer>> PulseServer::Start(std::vector<std::string> sinks,
                                                        std::vector<std::string> sources) {
  if (access("/usr/bin/pulseaudio", X_OK) != 0) return Fail(Error("pulseaudio is not installed"));
  std::unique_ptr<PulseServer> s(new PulseServer(std::move(sinks), std::move(sources)));
  mkdir(s->dir_.Sub("run").c_str(), 0700);
  setenv("HOME", s->dir_.path().c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", s->dir_.Sub("run").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + s->dir_.Sub("native")).c_str(), 1);
  if (auto ok = s->run(); !ok) return Fail(ok.error());
  return s;
}

Status PulseServer::run() {
  std::vector<std::string> args = {"/usr/bin/pulseaudio", "-n",
                                   "--daemonize=no",      "--exit-idle-time=-1",
                                   "--use-pid-file=no",   "--disallow-exit",
                                   "--log-target=stderr"};
  for (auto& n : sinks_)
    args.push_back("--load=module-null-sink sink_name=" + n +
                   " sink_properties=device.description=" + description(n));
  for (auto& n : sources_)
    args.push_back("--load=module-null-source source_name=" + n + " description=" + description(n));
  // The socket is the last module, so that its file appearing means every
  // device before it is there.
  args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                 dir_.Sub("native"));
  // A server ended by SIGKILL leaves its socket file behind. It has to go before the watch is set,
  // so that the creation seen is the new server's.
  unlink(dir_.Sub("native").c_str());
  // Set up before the spawn, or a quick daemon could create the file unnoticed.
  auto watch = FileWatch::Created(dir_.path(), "native");
  auto pid = detail::spawn(args, -1, -1,
                           {"HOME=" + dir_.path(), "PULSE_RUNTIME_PATH=" + dir_.Sub("run"),
                            "XDG_RUNTIME_DIR=" + dir_.Sub("run")});
  if (!pid) return Fail(Error("pulseaudio is not installed"));
  pid_ = *pid;
  if (!watch.Wait(20s) || !accepts(dir_.Sub("native"))) {
    // Also resets pid_, so the destructor does not try to end the process again.
    Kill();
    return Fail(Error("pulseaudio did not start"));
  }
  return Ok();
}

void PulseServer::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // Reaps the child, after which its id may be reused; the -1 below keeps later calls and the
  // destructor away from it.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Status PulseServer::Restart() {
  Kill();
  return run();
}

PulseServer::~PulseServer() {
  // Runs before the members are destroyed, so the daemon has ended by the time dir_ goes.
  if (pid_ >= 0) detail::endProcess(pid_);
}

}  // namespace velmorant::testing

/*
 * Controls the user's services over D-Bus and, apart from that, finds, ends and starts plain
 * processes. Open hands out a Services object once the manager has answered a ping; its calls then
 * go over the shared session connection, with D-Bus errors turned into Results. The process
 * functions keep no state: each search reads /proc anew, and ending processes by name builds on
 * that search.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "internal/platform/dbus/dbus.h"
#include "internal/platform/service/service.h"

extern char** environ;

namespace velmorant::service {
namespace {

constexpr const char* kDest = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

class SystemdUser : public Services {
 public:
  explicit SystemdUser(std::shared_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}

  // Takes two calls: GetUnit turns the name into an object path, then the state is read as a
  // property of that object.
  Result<std::string> ActiveState(const std::string& unit) override {
    auto path = bus_->Invoke({.dest = kDest,
                              .path = kPath,
                              .iface = kManager,
                              .method = "GetUnit",
                              .args = g_variant_new("(s)", unit.c_str()),
                              .replyType = "(o)"});
    if (!path) {
      // A unit that is not loaded is an answer here, not a failure.
      if (path.error().name == "org.freedesktop.systemd1.NoSuchUnit") return std::string();
      return Fail(path.error().AsError());
    }
    const gchar* p = nullptr;
    // "&o" lends a pointer into the reply, so `path` has to outlive the use of `p` below.
    g_variant_get(path->get(), "(&o)", &p);
    auto v =
        bus_->Invoke({.dest = kDest,
                      .path = p,
                      .iface = "org.freedesktop.DBus.Properties",
                      .method = "Get",
                      .args = g_variant_new("(ss)", "org.freedesktop.systemd1.Unit", "ActiveState"),
                      .replyType = "(v)"});
    if (!v) return Fail(v.error().AsError());
    GVariant* inner = nullptr;
    // "v" hands over a reference of its own, released below once the string has been copied.
    g_variant_get(v->get(), "(v)", &inner);
    std::string state = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)
                            ? g_variant_get_string(inner, nullptr)
                            : "";
    g_variant_unref(inner);
    return state;
  }
  Result<void> Start(const std::string& unit) override { return job("StartUnit", unit); }
  Result<void> Stop(const std::string& unit) override { return job("StopUnit", unit); }

 private:
  // The reply names a queued job. Success therefore means that systemd accepted the request, not
  // that the unit has reached its new state; ActiveState tells that.
  Result<void> job(const char* method, const std::string& unit) {
    auto r = bus_->Invoke({.dest = kDest,
                           .path = kPath,
                           .iface = kManager,
                           .method = method,
                           .args = g_variant_new("(ss)", unit.c_str(), "replace"),
                           .replyType = "(o)"});
    if (!r) return Fail(r.error().AsError());
    return {};
  }
  std::shared_ptr<dbus::Connection> bus_;
};

}  // namespace

Result<std::unique_ptr<Services>> UserManager::Open() {
  auto bus = dbus::Connection::Shared(dbus::Bus::Session);
  if (!bus) return Fail(bus.error());
  // A session bus can exist without a systemd manager on it. The ping finds that out now instead
  // of at the first Start, and waits five seconds at most.
  auto v = (*bus)->Invoke({.dest = kDest,
                           .path = kPath,
                           .iface = "org.freedesktop.DBus.Peer",
                           .method = "Ping",
                           .timeout = std::chrono::seconds(5)});
  if (!v) return Fail(v.error().AsError());
  return std::unique_ptr<Services>(std::make_unique<SystemdUser>(*bus));
}

std::vector<int> OwnProcesses(const std::string& name) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const uid_t me = getuid();
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Keeps just the entries that are wholly a positive number: "self" stops strtol at once and
    // leaves `*end` set. This program's own id is left out, so EndOwnProcesses can't signal its
    // caller.
    if (!end || *end || pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    std::string dir = std::string("/proc/") + e->d_name;
    // A process that ended since the folder was listed fails the stat and is passed over.
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    std::ifstream comm(dir + "/comm");
    // The kernel cuts comm to 15 bytes, so a longer `name` matches nothing.
    std::string c;
    std::getline(comm, c);
    if (c == name) out.push_back(static_cast<int>(pid));
  }
  closedir(d);
  return out;
}

// The processes are looked up again after the grace, so an id that now belongs to a program of
// another name gets no SIGKILL. The count is that of the first round, and with nothing found there
// is no wait.
int EndOwnProcesses(const std::string& name, const Clock& clock, Clock::Duration grace) {
  std::vector<int> pids = OwnProcesses(name);
  for (int pid : pids) kill(pid, SIGTERM);
  if (pids.empty()) return 0;
  (void)clock.SleepFor({}, grace);  // no stop: the grace is short
  for (int pid : OwnProcesses(name)) kill(pid, SIGKILL);
  return static_cast<int>(pids.size());
}

Result<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error("start: nothing to start"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own the program has no controlling terminal, and a hang-up of this one's
  // terminal doesn't reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, which is why `rc` and not errno goes into the
  // message.
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Errorf("start {}: {}", argv[0], std::strerror(rc)));
  // Someone has to wait for the child, or it would stay a zombie after its end for as long as this
  // program runs.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace velmorant::service

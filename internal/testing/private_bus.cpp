/*
 * Runs a dbus-daemon and dbusmock services as child processes and reports each as started only
 * once it can be used. Start reads the daemon's address from a pipe, and StartMock hands that
 * address to a mock and waits on the bus until the wanted name has an owner. The object keeps the
 * process ids and the exported variables, and its destructor undoes them. StartTestBus and
 * StartTestMock wrap both steps for gtest, turning an error into a skipped or failed test.
 */
#include "internal/testing/private_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/testing/child.h"

extern char** environ;

namespace velmorant::testing {
namespace {

using detail::endProcess;
using detail::spawn;

// Waits, on a connection of its own to `address`, until `name` has an owner,
// the process `pid` ends, or 20 s pass. Event-driven: no polling.
bool waitForName(const std::string& address, const std::string& name, pid_t pid) {
  // A context of its own, made the thread's default before connecting, gets this connection's
  // signals; iterating it does not run sources that belong to the main context.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool owned = false, over = false;
  if (conn) {
    struct State {
      bool* owned;
      bool* over;
    } st{&owned, &over};
    // Subscribed before NameHasOwner is asked: a name taken between the two steps then arrives as
    // a signal, where the opposite order could miss it and wait out the limit.
    guint sub = g_dbus_connection_signal_subscribe(
        conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
           gpointer d) {
          const gchar* newOwner = nullptr;
          g_variant_get(p, "(&s&s&s)", nullptr, nullptr, &newOwner);
          // The third string is the new owner, which is empty when a name is given up, so only a
          // gain counts.
          if (newOwner && *newOwner) *static_cast<State*>(d)->owned = true;
        },
        &st, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      owned = owned || has;
      g_variant_unref(r);
    }
    GSource* limit = g_timeout_source_new_seconds(20);
    g_source_set_callback(
        limit,
        [](gpointer d) -> gboolean { return *static_cast<bool*>(d) = true, G_SOURCE_REMOVE; },
        &over, nullptr);
    g_source_attach(limit, ctx);
    // Ends the wait at once when the process exits early, rather than after the full 20 s. GLib
    // requires `pid` to be a child of this process that nobody else waits for.
    GSource* child = g_child_watch_source_new(pid);
    auto childEnded = +[](GPid, gint, gpointer d) { *static_cast<bool*>(d) = true; };
    // GLib calls this with the child watch signature despite the GSourceFunc type; the step
    // through void (*)() avoids a compiler warning about mismatched function types.
    g_source_set_callback(child,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(childEnded)),
                          &over, nullptr);
    g_source_attach(child, ctx);
    while (!owned && !over) g_main_context_iteration(ctx, TRUE);
    // The callbacks point at local variables, so both sources and the subscription must go before
    // the function returns. Destroying detaches a source from the context, and the unref drops the
    // reference from its creation.
    g_source_destroy(limit);
    g_source_unref(limit);
    g_source_destroy(child);
    g_source_unref(child);
    g_dbus_connection_signal_unsubscribe(conn, sub);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return owned;
}

}  // namespace

Result<std::unique_ptr<PrivateBus>> PrivateBus::Start() {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) return Fail(Error("dbus-daemon is not installed"));
  int fds[2];
  if (pipe(fds) != 0) return Fail(Error("pipe for dbus-daemon"));
  auto pid = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:tmpdir=/tmp", "--print-address=1"},
                   fds[1], fds[0]);
  // With this copy of the write end left open, the read loop below would never see end of file if
  // the daemon died without printing.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return Fail(Error("dbus-daemon is not installed"));
  }
  std::string address;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  close(fds[0]);
  // Empty means the pipe closed, or gave a newline, before any address came, so the process is
  // ended here; no object exists yet to do it.
  if (address.empty()) {
    endProcess(*pid);
    return Fail(Error("dbus-daemon did not start"));
  }
  return std::unique_ptr<PrivateBus>(new PrivateBus(*pid, address));
}

PrivateBus::~PrivateBus() {
  // The variables are removed, not set back to earlier values. Mocks end before the daemon, while
  // their bus is still there.
  for (const std::string& v : exported_) unsetenv(v.c_str());
  for (pid_t p : mocks_) endProcess(p);
  endProcess(pid_);
}

void PrivateBus::Export(const std::string& variable) {
  setenv(variable.c_str(), address_.c_str(), 1);
  exported_.push_back(variable);
}

Status PrivateBus::StartMock(const std::string& templ, const std::string& name, bool system) {
  // Nonzero both when python3 cannot be run and when the import fails, so the two cases share one
  // message.
  if (std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0)
    return Fail(Error("python3-dbusmock is not installed"));
  std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock", "--template", templ};
  std::vector<std::string> env = {
      (system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_};
  auto pid = spawn(args, -1, -1, env);
  if (!pid) return Fail(pid.error());
  // Recorded before the wait, so the destructor also ends a mock that never took its name.
  mocks_.push_back(*pid);
  if (!waitForName(address_, name, *pid)) return Fail(Errorf("dbusmock {} did not start", templ));
  return Ok();
}

namespace {

// Skips the running test when `err` is a missing tool, else fails it with a
// fatal failure, so a test body after a SetUp that called this does not run.
void skipOrFail(const Error& err) {
  if (ToolAbsent(err)) {
    // The macro returns from the lambda only, so the callers must report the failure through their
    // own return values.
    [&] { GTEST_SKIP() << err.message(); }();
  } else {
    [&] { FAIL() << err.message(); }();
  }
}

}  // namespace

std::unique_ptr<PrivateBus> StartTestBus(const std::string& variable) {
  auto bus = PrivateBus::Start();
  if (!bus) {
    skipOrFail(bus.error());
    return nullptr;
  }
  (*bus)->Export(variable);
  return std::move(*bus);
}

bool StartTestMock(PrivateBus& bus, const std::string& templ, const std::string& name,
                   bool system) {
  Status st = bus.StartMock(templ, name, system);
  if (!st) skipOrFail(st.error());
  return bool(st);
}

}  // namespace velmorant::testing

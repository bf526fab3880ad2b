/*
 * Implements the D-Bus layer on GIO. Each open connection has a main context and a loop thread of
 * its own; exported objects and signal handlers are registered on that thread and so are
 * dispatched there, while outgoing calls block the caller's thread. Connecting happens on a
 * detached thread, which leaves its result in an attempt object that one or more waiters share,
 * each with a deadline. Shared connections are kept per bus address and replaced once closed.
 * Teardown has a fixed order: unregister on the loop, stop and join it, run the leftover
 * callbacks, then close.
 */
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

#include "internal/platform/dbus/dbus.h"

namespace velmorant::dbus {

// Takes over a floating reference, or adds one to a value that is not floating; in the second case
// the caller still owns the reference it had. Null gives an empty Variant.
Variant::Variant(GVariant* v) : v_(v ? g_variant_ref_sink(v) : nullptr) {}
Variant::Variant(const Variant& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
// The argument is already a copy, so swapping is enough: its destructor releases the old value,
// and assigning a Variant to itself works.
Variant& Variant::operator=(Variant o) noexcept {
  std::swap(v_, o.v_);
  return *this;
}
Variant::~Variant() {
  if (v_) g_variant_unref(v_);
}

Error CallError::AsError() const { return Errorf("{}: {}", name, message); }

namespace {

// The user data of one registered object. GDBus deletes it through the free function given at
// registration, so the handler lives as long as calls can still reach it.
struct Exported {
  MethodHandler handler;
  GDBusNodeInfo* node = nullptr;
  ~Exported() {
    if (node) g_dbus_node_info_unref(node);
  }
};

// Runs on the connection's thread for each incoming call, so a slow handler holds up the other
// calls and signals of the same connection. The handler only borrows `params`.
void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                  const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                  gpointer data) {
  auto* e = static_cast<Exported*>(data);
  MethodReply r = e->handler(sender ? sender : "", method, params);
  if (!r.errorName.empty()) {
    // An error reply has no use for the value. Sinking and then releasing it frees a floating
    // variant that nobody else would own.
    if (r.value) g_variant_unref(g_variant_ref_sink(r.value));
    g_dbus_method_invocation_return_dbus_error(invocation, r.errorName.c_str(),
                                               r.errorMessage.c_str());
    return;
  }
  // Consumes the invocation and a floating value; a null value is sent as an empty reply.
  g_dbus_method_invocation_return_value(invocation, r.value);
}

const GDBusInterfaceVTable kVTable = {onMethodCall, nullptr, nullptr, {}};

// The signal's strings may be null in the C interface, and a std::string cannot be built from
// null, hence the fallbacks.
void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
              const gchar* member, GVariant* params, gpointer data) {
  (*static_cast<SignalHandler*>(data))(path ? path : "", iface ? iface : "", member ? member : "",
                                       params);
}

// Consumes `err`. An error sent by the peer keeps its D-Bus name; a local one, such as a GIO
// time-out, is named after its error domain.
CallError toCallError(GError* err) {
  CallError out;
  // GIO returns no reply and no error when its argument checks reject a call, for instance for an
  // invalid object path.
  if (err == nullptr) return {"org.velmorant.Error.InvalidCall", "the call was malformed"};
  gchar* remote = g_dbus_error_get_remote_error(err);
  if (remote) {
    out.name = remote;
    g_free(remote);
    // GIO puts the remote name in front of the message. Without stripping it, AsError would give
    // the name twice; with it, a refusal reads "org.velmorant.Error.Refused: not today".
    g_dbus_error_strip_remote_error(err);
  } else {
    out.name = g_quark_to_string(err->domain);
  }
  out.message = err->message ? err->message : "";
  // A time-out can be noticed locally or be reported by the bus or the peer under one of several
  // names; callers see a single flag for all of them.
  out.timedOut = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                 out.name == "org.freedesktop.DBus.Error.NoReply" ||
                 out.name == "org.freedesktop.DBus.Error.Timeout" ||
                 out.name == "org.freedesktop.DBus.Error.TimedOut";
  out.cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_error_free(err);
  return out;
}

}  // namespace

struct Connection::Impl {
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Guards the two id sets. It is not held across onLoop: a handler on the loop thread may itself
  // need it, and both sides would then wait for ever.
  std::mutex mu;
  std::set<unsigned> exports, subscriptions;

  // Runs `f` on the connection's thread and waits for it, so that what it
  // registers is dispatched in that thread's context.
  void onLoop(std::function<void()> f) {
    // The promise can live on this stack because the function does not return before the job has
    // run. For the same reason callers may capture their locals by reference.
    std::promise<void> done;
    struct Job {
      std::function<void()> f;
      std::promise<void>* done;
    };
    auto* job = new Job{std::move(f), &done};
    // When the caller is already on the loop thread, GLib runs the job at once instead of queueing
    // it, so a handler can call this without waiting for itself.
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->f();
          j->done->set_value();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
    done.get_future().wait();
  }

  ~Impl() {
    if (loop) {
      // Must come before the quit: onLoop needs a running loop to carry out the job.
      onLoop([this] {
        for (unsigned id : exports) g_dbus_connection_unregister_object(conn, id);
        for (unsigned id : subscriptions) g_dbus_connection_signal_unsubscribe(conn, id);
      });
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
      // The handlers' data is freed from idle callbacks in this context.
      g_main_context_push_thread_default(ctx);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      g_main_context_pop_thread_default(ctx);
    }
    if (conn) {
      // Closes explicitly, since GDBus or others may still hold references and dropping this one
      // need not end the connection.
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (ctx) g_main_context_unref(ctx);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

// One connect in flight on a thread of its own, finished when `done` is
// stopped. The waiter gives up at its deadline and cancels it; the thread
// then ends as soon as the handshake notices.
struct ConnectAttempt {
  // A stop request here means finished, with success or failure; it does not abort the connect.
  // That is the job of `cancel`.
  std::stop_source done;
  GCancellable* cancel = g_cancellable_new();
  // Guards `conn`, `error` and `made`, which the connect thread and several waiters touch.
  std::mutex mu;
  GDBusConnection* conn = nullptr;  // the result, until a waiter takes it
  std::string error;
  std::atomic<bool> gaveUp{false};   // a waiter reached its deadline and cancelled it
  std::shared_ptr<Connection> made;  // the wrapped result, once taken
  // Waits for the connect and wraps its connection once (every waiter of
  // the same attempt gets the same object).
  Result<std::shared_ptr<Connection>> Await(Bus bus, const Clock& clock, Clock::Duration deadline);
  ~ConnectAttempt() {
    // Reached with a connection only when nobody took the result, for example when the handshake
    // succeeded just after the sole waiter gave up.
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_object_unref(cancel);
  }
};

namespace {

const char* busLabel(Bus bus) { return bus == Bus::System ? "system" : "session"; }

Result<std::string> busAddress(Bus bus) {
  GError* err = nullptr;
  // Looked up anew on each call, so a changed session address leads to a different shared slot.
  gchar* address = g_dbus_address_get_for_bus_sync(
      bus == Bus::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) {
    Error e = Errorf("D-Bus {}: {}", busLabel(bus), err->message);
    g_error_free(err);
    return Fail(e);
  }
  std::string out = address;
  g_free(address);
  return out;
}

std::shared_ptr<ConnectAttempt> startAttempt(const std::string& address) {
  auto a = std::make_shared<ConnectAttempt>();
  // The thread holds a reference to the attempt, so a waiter may give up and leave while the
  // handshake is still running.
  std::thread([a, address] {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, a->cancel, &err);
    {
      std::lock_guard lock(a->mu);
      a->conn = c;
      if (!c) a->error = err->message;
    }
    if (err) g_error_free(err);
    // Comes after the result is stored: a waiter woken by this must find either a connection or an
    // error text.
    a->done.request_stop();
  }).detach();
  return a;
}

// Per bus address: the shared connection and the attempt opening it.
struct SharedSlot {
  // Kept after it closes, until the next Shared call for this address replaces it.
  std::shared_ptr<Connection> conn;
  // Set only while callers are waiting for a connect; later callers join it instead of starting
  // another.
  std::shared_ptr<ConnectAttempt> attempt;
};
std::mutex gSharedMu;
auto& gShared = *new std::map<std::string, SharedSlot>;  // outlives detached attempts

}  // namespace

Result<std::shared_ptr<Connection>> ConnectAttempt::Await(Bus bus, const Clock& clock,
                                                          Clock::Duration deadline) {
  ConnectAttempt* a = this;
  const char* label = busLabel(bus);
  // Whole seconds, rounded down: 5000 ms reads "5 s", and 1500 ms reads "1 s".
  const Error noAnswer = Errorf("D-Bus {}: no answer in {} s", label,
                                std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
  // The second test covers a connect that finishes just as the deadline passes: its result is used
  // instead of being thrown away.
  if (clock.SleepFor(a->done.get_token(), deadline) && !a->done.stop_requested()) {
    // Set before the cancel, so that another waiter woken by the failure it causes reports the
    // missed deadline and not GIO's cancellation text.
    a->gaveUp = true;
    g_cancellable_cancel(a->cancel);
    return Fail(noAnswer);
  }
  std::lock_guard lock(a->mu);
  // Another waiter has already wrapped the connection and `conn` is null by now, so this test has
  // to come before the failure tests.
  if (a->made) return a->made;
  if (!a->conn && a->gaveUp) return Fail(noAnswer);  // another waiter's deadline ended it
  if (!a->conn) return Fail(Errorf("D-Bus {}: {}", label, a->error));
  auto impl = std::make_unique<Connection::Impl>();
  impl->conn = std::exchange(a->conn, nullptr);
  // Losing the bus must not end the process; Shared notices the closed connection and opens a new
  // one.
  g_dbus_connection_set_exit_on_close(impl->conn, FALSE);
  impl->ctx = g_main_context_new();
  impl->loop = g_main_loop_new(impl->ctx, FALSE);
  // Stays valid after `impl` is moved, because only the pointer moves. Impl's destructor joins the
  // thread before the object goes away.
  Connection::Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    // GDBus delivers to the context that is the thread's default at registration, so jobs run by
    // onLoop register for this one.
    g_main_context_push_thread_default(raw->ctx);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->ctx);
  });
  a->made = std::shared_ptr<Connection>(new Connection(std::move(impl)));
  return a->made;
}

Result<std::shared_ptr<Connection>> Connection::Open(Bus bus, const Clock& clock,
                                                     Clock::Duration deadline) {
  auto address = busAddress(bus);
  if (!address) return Fail(address.error());
  auto a = startAttempt(*address);
  auto c = a->Await(bus, clock, deadline);
  std::lock_guard lock(a->mu);
  a->made.reset();  // the attempt, if it outlives this call, holds no connection
  return c;
}

Result<std::shared_ptr<Connection>> Connection::Shared(Bus bus, const Clock& clock,
                                                       Clock::Duration deadline) {
  auto address = busAddress(bus);
  if (!address) return Fail(address.error());
  std::shared_ptr<ConnectAttempt> a;
  {
    std::lock_guard lock(gSharedMu);
    auto& slot = gShared[*address];
    // A closed connection is not handed out again, though callers that already hold it keep their
    // reference.
    if (slot.conn && !slot.conn->Closed()) return slot.conn;
    slot.conn.reset();
    // Starting an attempt does not block, so it can be done under the lock. The wait below is
    // outside it, so other callers can join meanwhile.
    if (!slot.attempt) slot.attempt = startAttempt(*address);
    a = slot.attempt;
  }
  auto c = a->Await(bus, clock, deadline);
  std::lock_guard lock(gSharedMu);
  auto& slot = gShared[*address];
  // With two callers on one attempt, the first one back clears it and stores the connection; the
  // second finds another value here and leaves the slot alone, as it may already hold a newer
  // attempt.
  if (slot.attempt == a) {
    // Finished or given up: the next caller starts afresh (a cancelled
    // attempt ends on its own).
    slot.attempt.reset();
    if (c) slot.conn = *c;
  }
  return c;
}

CallResult<Variant> Connection::Invoke(const Call& c) {
  GError* err = nullptr;
  // No reply type means that any reply is accepted; otherwise a reply of another type becomes an
  // error.
  const GVariantType* type = c.replyType.empty() ? nullptr : G_VARIANT_TYPE(c.replyType.c_str());
  GDBusCallFlags flags =
      c.interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE;
  GCancellable* cancel = c.stop.stop_possible() ? g_cancellable_new() : nullptr;
  GVariant* reply = nullptr;
  {
    // Declared in an inner scope so that it is destroyed before `cancel` is released; its
    // destructor waits for a callback running on another thread. If the stop was requested
    // earlier, the callback runs right here and the call starts out cancelled.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (cancel) onStop.emplace(c.stop, [cancel] { g_cancellable_cancel(cancel); });
    // Consumes floating arguments, so a Call that carries them serves for one invocation. The
    // reply does not depend on the loop thread, which is why a handler may call out from there.
    reply = g_dbus_connection_call_sync(impl_->conn, c.dest.c_str(), c.path.c_str(),
                                        c.iface.c_str(), c.method.c_str(), c.args, type, flags,
                                        int(c.timeout.count()), cancel, &err);
  }
  if (cancel) g_object_unref(cancel);
  if (!reply) return std::unexpected(toCallError(err));
  return Variant(reply);
}

void Connection::Drain() {
  // Queued behind the signals' own dispatches, at their priority.
  impl_->onLoop([] {});
}

Result<unsigned> Connection::Export(const std::string& path, const std::string& xml,
                                    MethodHandler handler) {
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &err);
  if (!node) {
    Error e = Errorf("export {}: {}", path, err->message);
    g_error_free(err);
    return Fail(e);
  }
  // Only the first interface of the description is registered, so there must be at least one.
  if (!node->interfaces || !node->interfaces[0]) {
    g_dbus_node_info_unref(node);
    return Fail(Errorf("export {}: no interface in the description", path));
  }
  // The node passes to the Exported object, which keeps the description alive as long as the
  // registration.
  auto* e = new Exported{std::move(handler), node};
  unsigned id = 0;
  impl_->onLoop([&] {
    id = g_dbus_connection_register_object(
        impl_->conn, path.c_str(), node->interfaces[0], &kVTable, e,
        [](gpointer p) { delete static_cast<Exported*>(p); }, &err);
  });
  // GDBus never uses 0 as a registration id; it means failure, for example when the path already
  // exports this interface.
  if (id == 0) {
    Error out = Errorf("export {}: {}", path, err ? err->message : "refused");
    if (err) g_error_free(err);
    return Fail(out);
  }
  std::lock_guard lock(impl_->mu);
  impl_->exports.insert(id);
  return id;
}

void Connection::Unexport(unsigned id) {
  {
    std::lock_guard lock(impl_->mu);
    // Erasing decides who unregisters: an unknown id, or a second call with the same one, does
    // nothing.
    if (!impl_->exports.erase(id)) return;
  }
  impl_->onLoop([&] { g_dbus_connection_unregister_object(impl_->conn, id); });
}

unsigned Connection::Subscribe(const std::string& sender, const std::string& iface,
                               const std::string& member, const std::string& path,
                               SignalHandler handler) {
  // An empty filter becomes null, which matches anything. The pointer refers to the caller's
  // string, which outlives the waiting onLoop below.
  auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // Owned by the subscription from here on and deleted by its free function, in the connection's
  // context.
  auto* h = new SignalHandler(std::move(handler));
  unsigned id = 0;
  impl_->onLoop([&] {
    id = g_dbus_connection_signal_subscribe(
        impl_->conn, opt(sender), opt(iface), opt(member), opt(path), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, h,
        [](gpointer p) { delete static_cast<SignalHandler*>(p); });
  });
  std::lock_guard lock(impl_->mu);
  impl_->subscriptions.insert(id);
  return id;
}

void Connection::Unsubscribe(unsigned id) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->subscriptions.erase(id)) return;
  }
  // Runs on the thread that dispatches the signals, so no handler of this connection is running
  // elsewhere while the subscription is removed.
  impl_->onLoop([&] { g_dbus_connection_signal_unsubscribe(impl_->conn, id); });
}

std::string Connection::UniqueName() const {
  // Null when the connection has no name from a message bus.
  const gchar* n = g_dbus_connection_get_unique_name(impl_->conn);
  return n ? n : "";
}

bool Connection::Closed() const { return g_dbus_connection_is_closed(impl_->conn); }

}  // namespace velmorant::dbus

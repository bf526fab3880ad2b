// Package dbus: the one GDBus layer that the platform packages (Bluetooth,
// power, sign-in, the streaming host's service manager) talk to the system
// and session buses through.
//
// A `Connection` is a private connection of its own (never GLib's shared
// singleton, so a changed bus address is honoured and closing it never ends
// the process). Calls block the calling thread with a time-out; exported
// objects and signal subscriptions are served on a thread of the connection
// with its own GMainContext, so they answer while a caller is blocked.
//
//   auto bus = dbus::Connection::Open(dbus::Bus::System);
//   if (!bus) return Fail(bus.error());
//   auto r = (*bus)->Call({.dest = "org.bluez", .path = "/", .iface = kObjectManager,
//                          .method = "GetManagedObjects"});
//   if (!r) log(r.error().name, r.error().message);
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "internal/util/clock.h"
#include "internal/util/error.h"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace velmorant::dbus {

enum class Bus { System, Session };

// A GVariant held by reference (sunk when floating).
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* v);  // takes the reference (sinks a floating one)
  Variant(const Variant& o);
  Variant& operator=(Variant o) noexcept;
  ~Variant();
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  GVariant* v_ = nullptr;
};

// A failed call: the D-Bus error name ("org.bluez.Error.Failed") and the
// peer's message, or for a local failure a GLib name such as
// "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code24".
// `timedOut` is set when no answer came within the time-out.
struct CallError {
  std::string name;
  std::string message;
  bool timedOut = false;
  bool cancelled = false;  // the call's stop token ended it
  // "name: message"
  Error AsError() const;
};

template <class T>
using CallResult = std::expected<T, CallError>;

struct Call {
  std::string dest;
  std::string path;
  std::string iface;
  std::string method;
  GVariant* args = nullptr;  // a tuple or nullptr; a floating one is consumed
  std::string replyType;     // e.g. "(a{oa{sa{sv}}})"; empty: not checked
  std::chrono::milliseconds timeout{25'000};
  bool interactive = false;  // allow the callee to ask the user (polkit)
  // Ends the wait for the reply once a stop is requested (the call then
  // fails with `cancelled` set); the callee is not told.
  std::stop_token stop;
};

// What an exported method answers: a reply tuple (nullptr for "()"), or a
// D-Bus error name and message.
struct MethodReply {
  GVariant* value = nullptr;  // floating values are consumed
  std::string errorName;
  std::string errorMessage;
  static MethodReply Ok(GVariant* v = nullptr) { return {v, "", ""}; }
  static MethodReply Err(std::string name, std::string message) {
    return {nullptr, std::move(name), std::move(message)};
  }
};

// (sender, method, parameters) -> reply; runs on the connection's thread.
using MethodHandler = std::function<MethodReply(const std::string& sender,
                                                const std::string& method, GVariant* args)>;
// (object path, interface, member, parameters); runs on the connection's thread.
using SignalHandler = std::function<void(const std::string& path, const std::string& iface,
                                         const std::string& member, GVariant* args)>;

// How long a connect waits for the bus's handshake (the calls' own time-out).
inline constexpr Clock::Duration kConnectDeadline = std::chrono::seconds(5);

struct ConnectAttempt;

class Connection {
 public:
  // Connects to the bus at its usual address (DBUS_SYSTEM_BUS_ADDRESS or
  // DBUS_SESSION_BUS_ADDRESS when set), a connection of its own. Waits at
  // most `deadline` on `clock` for the handshake; a bus that accepts and
  // never answers fails with "D-Bus <bus>: no answer in 5 s" and its attempt
  // is cancelled. Other failures: "D-Bus <bus>: <reason>".
  static Result<std::shared_ptr<Connection>> Open(Bus bus, const Clock& clock = SystemClock(),
                                                  Clock::Duration deadline = kConnectDeadline);
  // The one connection to the bus's current address that one-off calls
  // share: opened on first use and again once it closed; callers that come
  // while it is being opened wait for that same attempt, so a stuck bus
  // holds one handshake, not one per call. Fails as `Open` does.
  static Result<std::shared_ptr<Connection>> Shared(Bus bus, const Clock& clock = SystemClock(),
                                                    Clock::Duration deadline = kConnectDeadline);
  ~Connection();  // unexports, unsubscribes, ends the thread, closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One blocking method call; the reply tuple, or the error. Any thread.
  CallResult<Variant> Invoke(const Call& call);

  // Exports one object with one interface described by `introspectionXml`
  // (a whole <node> with that single <interface>). Methods are answered by
  // `handler` on the connection's thread. Returns a registration id for
  // `Unexport`. Fails with "export <path>: <reason>".
  Result<unsigned> Export(const std::string& path, const std::string& introspectionXml,
                          MethodHandler handler);
  void Unexport(unsigned id);

  // Subscribes to a signal; empty fields match anything. `handler` runs on
  // the connection's thread. Returns an id for `Unsubscribe`.
  unsigned Subscribe(const std::string& sender, const std::string& iface, const std::string& member,
                     const std::string& path, SignalHandler handler);
  void Unsubscribe(unsigned id);

  // Returns once the handlers of every signal already received have run.
  // Signals are dispatched on the connection's thread while a reply goes
  // straight to the caller, so a signal the callee sent before its reply can
  // still be queued when `Invoke` returns; call this before acting on it.
  // Not from the connection's own thread.
  void Drain();

  // This connection's unique bus name (":1.42").
  std::string UniqueName() const;
  // Whether the bus closed the connection (the daemon went away); every
  // later call fails, so the owner opens a new one.
  bool Closed() const;

 private:
  friend struct ConnectAttempt;
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorant::dbus

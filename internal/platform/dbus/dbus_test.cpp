// The GDBus layer on a private session bus: calls, errors with their names,
// time-outs, exported objects that answer while their own process is blocked
// in a call, and signals.
#include "internal/platform/dbus/dbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/testing/private_bus.h"
#include "internal/testing/stuck_socket.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::dbus {
namespace {

using namespace std::chrono_literals;

// Both ends export this interface at the same path, so a nested call can go back to the client
// under the same names.
const char* kEchoXml = R"(<node><interface name="org.velmorant.Test.Echo">
  <method name="Echo"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Refuse"/>
  <method name="AskBack"><arg type="s" direction="out"/></method>
</interface></node>)";

// Gives each test a session bus of its own. Connections opened through the layer find it by the
// environment variable; raw GDBus connections use its address directly.
class DBusTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = testing::StartTestBus("DBUS_SESSION_BUS_ADDRESS"); }
  std::unique_ptr<testing::PrivateBus> bus_;
};

// Takes one client through a normal reply, a named error, a call back into the blocked client, a
// missing service and a withdrawn object. Two separate connections are used so that the messages
// really cross the bus.
TEST_F(DBusTest, CallsReachAnExportedObjectAndErrorsKeepTheirNames) {
  auto server = Connection::Open(Bus::Session);
  ASSERT_TRUE(server) << server.error().message();
  auto client = Connection::Open(Bus::Session);
  ASSERT_TRUE(client) << client.error().message();

  // The handler captures `server` by reference and uses it for the nested call, so the connection
  // must stay open while calls can arrive.
  auto id = (*server)->Export(
      "/echo", kEchoXml, [&](const std::string&, const std::string& m, GVariant* args) {
        if (m == "Echo") {
          const gchar* s = nullptr;
          // "&s" borrows the string from `args` without copying, so it may be used only while
          // `args` lives; building the reply copies it.
          g_variant_get(args, "(&s)", &s);
          return MethodReply::Ok(g_variant_new("(s)", (std::string("echo ") + s).c_str()));
        }
        if (m == "Refuse") return MethodReply::Err("org.velmorant.Error.Refused", "not today");
        if (m == "AskBack") {
          // Calls another object on its own connection while the client waits:
          // exported objects are served on the connection's thread.
          auto r = (*server)->Invoke({.dest = (*client)->UniqueName(),
                                      .path = "/echo",
                                      .iface = "org.velmorant.Test.Echo",
                                      .method = "Echo",
                                      .args = g_variant_new("(s)", "back"),
                                      .replyType = "(s)"});
          // Stays empty when the nested call fails, so the test then ends in a failed comparison
          // on the client side instead of reading a null string.
          const gchar* s = "";
          // The string belongs to the reply in `r`, which lives until the answer has been built.
          if (r) g_variant_get(r->get(), "(&s)", &s);
          return MethodReply::Ok(g_variant_new("(s)", s));
        }
        return MethodReply::Ok();
      });
  ASSERT_TRUE(id) << id.error().message();
  // The client exports too, so that AskBack can reach it while it is blocked.
  auto clientId = (*client)->Export(
      "/echo", kEchoXml, [](const std::string&, const std::string&, GVariant* args) {
        // Answers whatever method is called without looking at its name. The "client " prefix
        // shows which side produced the text.
        const gchar* s = nullptr;
        g_variant_get(args, "(&s)", &s);
        return MethodReply::Ok(g_variant_new("(s)", (std::string("client ") + s).c_str()));
      });
  ASSERT_TRUE(clientId);

  // Holds only the address parts. The arguments are added to each copy, because a floating variant
  // is consumed by the call that sends it.
  Call base{.dest = (*server)->UniqueName(), .path = "/echo", .iface = "org.velmorant.Test.Echo"};
  Call echo = base;
  echo.method = "Echo";
  echo.args = g_variant_new("(s)", "hi");
  // With a reply type set, a reply of another shape would come back as an error, so the "(&s)"
  // read below can rely on it.
  echo.replyType = "(s)";
  auto r = (*client)->Invoke(echo);
  ASSERT_TRUE(r) << r.error().message;
  const gchar* s = nullptr;
  g_variant_get(r->get(), "(&s)", &s);
  EXPECT_STREQ(s, "echo hi");

  Call refuse = base;
  refuse.method = "Refuse";
  auto bad = (*client)->Invoke(refuse);
  // An error reply is a failed result, not a value; its name and message must arrive as the
  // handler gave them.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().name, "org.velmorant.Error.Refused");
  // GIO's own prefix with the error name has been stripped, so only the handler's words remain.
  EXPECT_EQ(bad.error().message, "not today");
  EXPECT_FALSE(bad.error().timedOut);
  // AsError joins the two parts again as "name: message".
  EXPECT_EQ(bad.error().AsError().message(), "org.velmorant.Error.Refused: not today");

  Call ask = base;
  ask.method = "AskBack";
  ask.replyType = "(s)";
  // The client's main thread blocks here while the server's handler calls the client's object,
  // which answers on the client's loop thread. "back" goes in and "client back" comes out; with a
  // single thread per side this would hang until the time-out.
  auto back = (*client)->Invoke(ask);
  ASSERT_TRUE(back) << back.error().message;
  g_variant_get(back->get(), "(&s)", &s);
  EXPECT_STREQ(s, "client back");

  Call missing = base;
  // Nobody owns this name, so the bus itself answers with the error.
  missing.dest = "org.velmorant.Nobody";
  missing.method = "Echo";
  auto none = (*client)->Invoke(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");

  (*server)->Unexport(*id);
  // The server's connection is still open under the same unique name, so the error is about the
  // method and not about an unknown service.
  Call again = base;
  again.method = "Echo";
  // The arguments have to be built anew, since the first Echo call consumed its own.
  again.args = g_variant_new("(s)", "hi");
  auto gone = (*client)->Invoke(again);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().name, "org.freedesktop.DBus.Error.UnknownMethod");
}

// Sends a call to an object that receives it but stays silent, and checks that the caller's own
// time limit ends it with the timedOut flag set.
TEST_F(DBusTest, ACallThatGetsNoAnswerInTimeIsATimeOut) {
  auto server = Connection::Open(Bus::Session);
  auto client = Connection::Open(Bus::Session);
  ASSERT_TRUE(server && client);
  // A handler that never answers: the invocation is kept and dropped later.
  GDBusMethodInvocation* held = nullptr;
  const char* xml =
      R"(<node><interface name="org.velmorant.Test.Mute"><method name="Wait"/></interface></node>)";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // The layer always answers; a plain GDBus registration shows the time-out.
  GDBusInterfaceVTable vt = {[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant*, GDBusMethodInvocation* inv,
                                gpointer d) { *static_cast<GDBusMethodInvocation**>(d) = inv; },
                             nullptr,
                             nullptr,
                             {}};
  // A connection outside the layer, so the test can register a method table that keeps the
  // invocation instead of answering.
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      bus_->Address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(raw, nullptr);
  GMainContext* ctx = g_main_context_new();
  // GDBus remembers the thread's default context at registration. Pushing `ctx` first makes the
  // method call arrive there, where the test runs the iterations itself.
  g_main_context_push_thread_default(ctx);
  guint reg = g_dbus_connection_register_object(raw, "/mute", node->interfaces[0], &vt, &held,
                                                nullptr, nullptr);
  ASSERT_NE(reg, 0u);
  std::thread pump([&] {
    g_main_context_push_thread_default(ctx);
    while (held == nullptr) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
  });
  g_main_context_pop_thread_default(ctx);
  // The limit is short because this test waits in real time; nothing answers sooner, so the call
  // takes about 300 ms.
  auto r = (*client)->Invoke({.dest = g_dbus_connection_get_unique_name(raw),
                              .path = "/mute",
                              .iface = "org.velmorant.Test.Mute",
                              .method = "Wait",
                              .timeout = 300ms});
  ASSERT_FALSE(r);
  // Checks the flag instead of the name, as the name depends on which side noticed the time-out
  // first.
  EXPECT_TRUE(r.error().timedOut) << r.error().name << " " << r.error().message;
  pump.join();
  // Answering consumes the invocation the handler kept. The client has stopped waiting by now, so
  // the late reply reaches no caller.
  g_dbus_method_invocation_return_value(held, nullptr);
  g_dbus_connection_unregister_object(raw, reg);
  g_dbus_connection_close_sync(raw, nullptr, nullptr);
  g_object_unref(raw);
  g_main_context_unref(ctx);
  g_dbus_node_info_unref(node);
}

// Subscribes through the layer, sends the signal from a raw connection, and waits for the handler,
// which runs on the listener's loop thread.
TEST_F(DBusTest, SignalsAreDeliveredOnTheConnectionsThread) {
  auto listener = Connection::Open(Bus::Session);
  auto sender = Connection::Open(Bus::Session);
  ASSERT_TRUE(listener && sender);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // Empty sender and path leave those filters open; interface and member still have to match.
  unsigned sub = (*listener)->Subscribe(
      "", "org.velmorant.Test.Signals", "Ping", "",
      [&](const std::string& path, const std::string&, const std::string& member, GVariant* args) {
        const gchar* s = nullptr;
        g_variant_get(args, "(&s)", &s);
        // The handler and the test body run on different threads, so `seen` is shared under the
        // mutex.
        std::lock_guard lock(mu);
        seen.push_back(path + " " + member + " " + s);
        cv.notify_all();
      });
  // The bus must know the match rule before the signal goes out: a round trip
  // from the listener to the bus after subscribing orders the two.
  auto ping = (*listener)->Invoke({.dest = "org.freedesktop.DBus",
                                   .path = "/org/freedesktop/DBus",
                                   .iface = "org.freedesktop.DBus.Peer",
                                   .method = "Ping"});
  ASSERT_TRUE(ping) << ping.error().message;
  GError* err = nullptr;
  // Sent through a plain GDBus call on a connection of the sender's address.
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      bus_->Address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_NE(raw, nullptr);
  // A null destination makes this a broadcast, which the bus passes on to connections with a
  // matching rule.
  ASSERT_TRUE(g_dbus_connection_emit_signal(raw, nullptr, "/here", "org.velmorant.Test.Signals",
                                            "Ping", g_variant_new("(s)", "one"), &err));
  // Emitting only queues the message; flushing waits until it has been written out.
  g_dbus_connection_flush_sync(raw, nullptr, nullptr);
  {
    std::unique_lock lock(mu);
    // The predicate also covers a signal that came before the wait began. The bound matters only
    // in a failing run.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], "/here Ping one");
  }
  (*listener)->Unsubscribe(sub);
  g_dbus_connection_close_sync(raw, nullptr, nullptr);
  g_object_unref(raw);
}

TEST(DBusNoBusTest, ABusThatIsNotThereIsAnErrorThatNamesTheBus) {
  // The address itself is well formed, so the lookup succeeds and the failure comes from the
  // connect attempt.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorant-bus", 1);
  auto c = Connection::Open(Bus::Session);
  ASSERT_FALSE(c);
  // Only the start is compared, because the rest is GIO's own wording.
  EXPECT_TRUE(c.error().message().starts_with("D-Bus session: ")) << c.error().message();
}

// A bus that accepts and never answers (a stopped daemon): each connect
// fails at its deadline, and callers of the shared connection that come
// together wait for one handshake instead of one each.
TEST(DBusNoBusTest, ABusThatNeverAnswersFailsAtTheDeadlineAndSharedCallersWaitForOneHandshake) {
  testing::TempDir dir;
  auto stuck = testing::StuckSocket::Listen(dir.Sub("bus"));
  ASSERT_TRUE(stuck) << stuck.error().message();
  setenv("DBUS_SESSION_BUS_ADDRESS", (*stuck)->BusAddress().c_str(), 1);
  // The number comes from the default deadline, kConnectDeadline, which Await prints in whole
  // seconds.
  const std::string want = "D-Bus session: no answer in 5 s";
  FakeClock clock;

  std::optional<Result<std::shared_ptr<Connection>>> own;
  std::thread t([&] { own = Connection::Open(Bus::Session, clock); });
  // The clock may move only once the waiter sleeps on it; advancing earlier would start its
  // deadline from the later time and leave it waiting.
  clock.WaitForSleepers(1);
  while ((*stuck)->Accepted() < 1) std::this_thread::yield();
  clock.Advance(kConnectDeadline);
  t.join();
  ASSERT_FALSE(*own);
  EXPECT_EQ(own->error().message(), want);

  std::optional<Result<std::shared_ptr<Connection>>> a, b;
  // Both callers use the same address and therefore the same slot: whichever comes first starts
  // the attempt and the other joins it.
  std::thread ta([&] { a = Connection::Shared(Bus::Session, clock); });
  std::thread tb([&] { b = Connection::Shared(Bus::Session, clock); });
  // Both must be waiting before the clock moves, or a late caller would start a new attempt after
  // the first had failed.
  clock.WaitForSleepers(2);
  while ((*stuck)->Accepted() < 2) std::this_thread::yield();
  clock.Advance(kConnectDeadline);
  ta.join();
  tb.join();
  // The texts are equal whichever caller gives up first: the other either reaches its own deadline
  // or sees that the attempt was given up.
  for (auto* r : {&a, &b}) {
    ASSERT_FALSE(**r);
    EXPECT_EQ((*r)->error().message(), want);
  }
  EXPECT_EQ((*stuck)->Accepted(), 2);  // one for Open, one for both shared callers
}

TEST_F(DBusTest, TheSharedConnectionIsOneObjectUntilItCloses) {
  auto a = Connection::Shared(Bus::Session);
  ASSERT_TRUE(a) << a.error().message();
  auto b = Connection::Shared(Bus::Session);
  ASSERT_TRUE(b) << b.error().message();
  // The second call finds the open connection in the slot and does not connect again.
  EXPECT_EQ(a->get(), b->get());
  auto own = Connection::Open(Bus::Session);
  ASSERT_TRUE(own) << own.error().message();
  // Open does not touch the shared slots, so it gives a separate connection even to the same bus.
  EXPECT_NE(own->get(), a->get());
}

}  // namespace
}  // namespace velmorant::dbus

// The picker's search, pairing and audio services on BlueZ as dbusmock
// plays it (the bluez5 template and testdata/bluez_scripted.py) on a private
// system bus. The 6.4 s search runs on a fake clock.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/bluetooth/bluetooth.h"
#include "internal/platform/dbus/dbus.h"
#include "internal/testing/private_bus.h"
#include "internal/util/clock.h"

namespace velmorant::bluetooth {
namespace {

using namespace std::chrono_literals;
namespace bt = platform::bluetooth;

// First in kAudioServices, so the first service asked for; the count of calls to the switched-off
// device below relies on that. addDevice also makes it the one service a device offers.
const char* kSink = "0000110b-0000-1000-8000-00805f9b34fb";
// An answer that the service loops take as "the device lacks this service", not as a failure.
const char* kNoSuch = "org.bluez.Error.DoesNotExist";

// Events as the front end would get them; tests wait for one by name.
class Events {
 public:
  // The function keeps a pointer to this object. Tests declare their Events after the Service, so
  // the Events goes first: a test with a background task has to wait for its last event, or call
  // Stop, before it returns.
  Emit emit() {
    return [this](std::string_view name, nlohmann::ordered_json p) {
      std::lock_guard lock(mu_);
      // One line of text per event, name and compact JSON, such as "bluetooth:scan-start null" for
      // an empty payload. The notify comes while mu_ is still held, so a waiter cannot see the
      // event, return and destroy cv_ before it.
      list_.push_back(std::string(name) + " " + p.dump());
      cv_.notify_all();
    };
  }
  // Looks through the whole list, so an event that came before the call counts too; an Events used
  // for two scans would match the first one's end. The 20 s are real time, not clock_'s, and bound
  // the wait when an event does not come.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] {
      for (auto& e : list_)
        if (e.starts_with(prefix)) return true;
      return false;
    });
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> list_;
};

// Gives each test its own bus and fake clock. A test puts its devices into the scripted BlueZ with
// mockCall, runs a Service on bt::BlueZ(clock_) and then checks the results and events, or reads
// back from the mock which calls it received. Without startBlueZ the bus has no BlueZ on it.
class BlueZTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = testing::StartTestBus("DBUS_SYSTEM_BUS_ADDRESS"); }
  // Starts the scripted BlueZ with adapter hci0.
  void startBlueZ(bool adapter = true) {
    const char* src = std::getenv("VELMORANT_SOURCE_DIR");
    std::string templ =
        std::string(src ? src : ".") + "/internal/bluetooth/testdata/bluez_scripted.py";
    if (!testing::StartTestMock(*bus_, templ, "org.bluez", true)) return;
    auto c = dbus::Connection::Open(dbus::Bus::System);
    ASSERT_TRUE(c) << c.error().message();
    mock_ = *c;
    if (adapter) mockCall("AddScriptedAdapter", g_variant_new("(s)", "hci0"));
  }
  // By default calls the script's own methods on the root object; path and iface reach others,
  // such as dbusmock's call log. A failed call fails the test and gives an empty Variant, which
  // callers must test before reading.
  dbus::Variant mockCall(const char* method, GVariant* args, const char* path = "/",
                         const char* iface = "org.bluez.Mock") {
    auto r = mock_->Invoke(
        {.dest = "org.bluez", .path = path, .iface = iface, .method = method, .args = args});
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : dbus::Variant();
  }
  // Returns the device's object path, or "" when the call failed. The three flags decide whether
  // List shows it: with none set, the device counts as a stranger.
  std::string addDevice(const char* address, const char* name, uint32_t cls, bool paired,
                        bool trusted = false, bool connected = false) {
    const char* uuids[] = {kSink, nullptr};
    auto v = mockCall("AddScriptedDevice", g_variant_new("(sssubbb^as)", "hci0", address, name, cls,
                                                         paired, trusted, connected, uuids));
    const gchar* path = "";
    // "&s" lends a pointer into v; the returned std::string is made before v is released.
    if (v) g_variant_get(v.get(), "(&s)", &path);
    return path;
  }
  // Sets the answer for one device, method and UUID. A later call for the same three replaces the
  // earlier one, which lets tests script all services first and then an exception.
  void scriptProfile(const std::string& path, const char* method, const char* uuid,
                     const char* name, const char* message = "scripted") {
    mockCall("ScriptProfileError",
             g_variant_new("(sssss)", path.c_str(), method, uuid, name, message));
  }
  // Every audio service of the device answers `name` to `method`.
  void scriptAll(const std::string& path, const char* method, const char* name) {
    for (auto& u : kAudioServices) scriptProfile(path, method, u.c_str(), name);
  }
  // Counts the calls of `method` received by the object at `path`, so a discovery is looked up on
  // the adapter and a profile on its device.
  size_t calls(const char* method, const std::string& path) {
    auto v = mockCall("GetMethodCalls", g_variant_new("(s)", method), path.c_str(),
                      "org.freedesktop.DBus.Mock");
    return v ? g_variant_n_children(g_variant_get_child_value(v.get(), 0)) : 0;
  }
  std::vector<std::string> strings(const char* method) {
    auto v = mockCall(method, nullptr);
    std::vector<std::string> out;
    if (!v) return out;
    GVariantIter* it = nullptr;
    const gchar* s = nullptr;
    // g_variant_get allocates the iterator, which is freed below; the strings borrow from v and
    // are copied into out while v lives.
    g_variant_get(v.get(), "(as)", &it);
    while (g_variant_iter_next(it, "&s", &s)) out.push_back(s);
    g_variant_iter_free(it);
    return out;
  }
  // A background scan to its end, the clock moved over the search.
  void scan(Service& svc, Events& ev) {
    // The clock may move only once the search sleeps on it: an Advance that came earlier would not
    // count towards that sleep, and the scan would not end.
    ASSERT_TRUE(svc.StartScan(ev.emit()));
    clock_.WaitForSleepers(1);
    clock_.Advance(6400ms);
    ASSERT_TRUE(ev.WaitFor("bluetooth:scan-done") || ev.WaitFor("bluetooth:scan-error"));
  }

  // Destroyed from the last up, so the connection goes before the bus it talks to, and the clock
  // goes last.
  FakeClock clock_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::shared_ptr<dbus::Connection> mock_;
};

// Paired, trusted or connected is enough to be listed, and the stranger with none of them is left
// out. Pairing and trust each show as remembered, a mere connection does not. isAudio comes from
// the class: 0x240414 has major class 4, 0x002508 has 5.
TEST_F(BlueZTest, KnownDevicesAreListedWithTheirFlags) {
  startBlueZ();
  addDevice("00:1A:7D:DA:71:13", "Buds", 0x240404, true);
  addDevice("00:00:00:00:00:02", "", 0x002508, false, true);
  addDevice("AA:BB:CC:DD:EE:03", "Speaker", 0x240414, false, false, true);
  addDevice("AA:BB:CC:DD:EE:04", "Stranger", 0x240404, false);
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  auto list = svc.List();
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> got;
  for (auto& d : *list) got.push_back(nlohmann::ordered_json(d).dump());
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"j({"id":"001A7DDA7113","address":"00:1A:7D:DA:71:13","name":"Buds","connected":false,"paired":true,"remembered":true,"isAudio":true,"classHex":"0x240404"})j",
          R"j({"id":"000000000002","address":"00:00:00:00:00:02","name":"(unnamed)","connected":false,"paired":false,"remembered":true,"isAudio":false,"classHex":"0x002508"})j",
          R"j({"id":"AABBCCDDEE03","address":"AA:BB:CC:DD:EE:03","name":"Speaker","connected":true,"paired":false,"remembered":false,"isAudio":true,"classHex":"0x240414"})j"}));
}

TEST_F(BlueZTest, NoAdapterIsAnEmptyListButASearchNeedsOne) {
  startBlueZ(/*adapter=*/false);
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  auto list = svc.List();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
  // The clock is never moved here, so the error has to come before the search starts to wait.
  auto found = svc.Discover(nullptr);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "no Bluetooth adapter");
}

TEST_F(BlueZTest, TwoQuickScansSearchOnceAndReportWhatWasHeard) {
  startBlueZ();
  addDevice("00:1A:7D:DA:71:13", "Buds", 0x240404, true);
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:05", "Pad", 0x002508));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  ASSERT_TRUE(svc.StartScan(ev.emit()));
  // The first scan now sleeps on a clock that stands still, so it cannot end before the second is
  // tried.
  clock_.WaitForSleepers(1);
  EXPECT_FALSE(svc.StartScan(ev.emit()));  // one runs: ignored, no event
  clock_.Advance(6400ms);
  ASSERT_TRUE(ev.WaitFor("bluetooth:scan-done"));
  EXPECT_EQ(calls("StartDiscovery", "/org/bluez/hci0"), 1u);
  EXPECT_EQ(calls("StopDiscovery", "/org/bluez/hci0"), 1u);
  auto all = ev.All();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], "bluetooth:scan-start null");
  EXPECT_TRUE(all[1].starts_with(R"j(bluetooth:found {"id":"001A7DDA7113")j")) << all[1];
  EXPECT_TRUE(all[2].starts_with(R"j(bluetooth:found {"id":"AABBCCDDEE05")j")) << all[2];
  EXPECT_EQ(all[3], R"j(bluetooth:scan-done {"count":2})j");
  // A scan may start again once the first ended.
  Events again;
  // A fresh Events is needed, since WaitFor would find the first scan's end in ev.
  scan(svc, again);
  EXPECT_EQ(calls("StartDiscovery", "/org/bluez/hci0"), 2u);
}

// BlueZ already has both devices, neither paired nor trusted nor connected. HearOnDiscovery makes
// one of them show up during the search; for the other, having an object in BlueZ is not enough to
// be reported.
TEST_F(BlueZTest, AScanReportsDevicesHeardAgainButNotSilentStrangers) {
  startBlueZ();
  auto heard = addDevice("AA:BB:CC:DD:EE:11", "Heard", 0x240404, false);
  addDevice("AA:BB:CC:DD:EE:12", "Silent", 0x240404, false);
  mockCall("HearOnDiscovery", g_variant_new("(s)", heard.c_str()));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  // Discover blocks this thread until the clock moves, so a second thread has to move it.
  std::thread t([&] {
    clock_.WaitForSleepers(1);
    clock_.Advance(6400ms);
  });
  auto found = svc.Discover(nullptr);
  t.join();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, "AABBCCDDEE11");
}

// An empty search is a success: it ends in scan-done and not in scan-error.
TEST_F(BlueZTest, AScanThatFindsNothingSaysCountZero) {
  startBlueZ();
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  EXPECT_EQ(ev.All(), (std::vector<std::string>{"bluetooth:scan-start null",
                                                R"j(bluetooth:scan-done {"count":0})j"}));
}

// The bus runs but nobody owns org.bluez. The search fails before it sleeps, so the helper scan,
// which first waits for a sleeper, is of no use here.
TEST_F(BlueZTest, WithoutBlueZAScanEndsInScanError) {
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  ASSERT_TRUE(svc.StartScan(ev.emit()));
  ASSERT_TRUE(ev.WaitFor("bluetooth:scan-error"));
  auto all = ev.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "bluetooth:scan-start null");
  EXPECT_TRUE(all[1].starts_with(R"j(bluetooth:scan-error "BlueZ not available: )j")) << all[1];
  EXPECT_TRUE(svc.List().error().message().starts_with("BlueZ not available: "));
}

// The scan puts the device in the cache. The clock is not moved again, so a pairing that searched
// would hang and the wait for device-changed would fail.
TEST_F(BlueZTest, PairingACachedDeviceSearchesNoMoreAndEnablesItsAudio) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:06", "Buds", 0x240404));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_06";
  Events pair;
  svc.StartPair("AABBCCDDEE06", pair.emit());
  ASSERT_TRUE(pair.WaitFor("bluetooth:device-changed"));
  EXPECT_EQ(pair.All(),
            (std::vector<std::string>{R"j(bluetooth:pair-start {"id":"AABBCCDDEE06"})j",
                                      R"j(bluetooth:pair-done {"id":"AABBCCDDEE06","ok":true})j",
                                      R"j(bluetooth:device-changed "AABBCCDDEE06")j"}));
  EXPECT_EQ(calls("StartDiscovery", "/org/bluez/hci0"), 1u);  // the scan's only
  EXPECT_EQ(calls("ConnectProfile", path), 6u);
  EXPECT_EQ(strings("AgentAnswers"), (std::vector<std::string>{path + " accepted"}));
  // Our own agent, never made the default one.
  auto agents = strings("Agents");
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_TRUE(agents[0].ends_with(" /org/velmorant/bluetooth/agent NoInputNoOutput")) << agents[0];
  EXPECT_EQ(calls("RequestDefaultAgent", "/org/bluez"), 0u);
  // Trusted after pairing: listed as known now.
  auto list = svc.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].paired && (*list)[0].remembered);
}

// With an empty cache Pair searches by itself. It blocks, so it runs in its own thread while this
// one moves the clock; result is read after the join.
TEST_F(BlueZTest, PairingAnUnseenIdSearchesFirstAndAMissingOneFails) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:07", "Pad", 0x002508));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  Status result = Ok();
  std::thread t([&] { result = svc.Pair("AABBCCDDEE07", ev.emit()); });
  clock_.WaitForSleepers(1);
  clock_.Advance(6400ms);
  t.join();
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_EQ(calls("StartDiscovery", "/org/bluez/hci0"), 1u);

  // The first pairing cached another id, so this one searches too. No pair-start comes, because
  // that is sent once a record has been found.
  Events missing;
  std::thread t2([&] { result = svc.Pair("001122334455", missing.emit()); });
  clock_.WaitForSleepers(1);
  clock_.Advance(6400ms);
  t2.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "device 001122334455 not found in range — put it in pairing mode");
  EXPECT_EQ(
      missing.All(),
      (std::vector<std::string>{
          R"j(bluetooth:pair-done {"id":"001122334455","ok":false,"detail":"device 001122334455 not found in range — put it in pairing mode"})j"}));
}

// The scripted rejection becomes code 1244. The event carries just the text of classifyPairErr,
// while the error returned by Pair adds the code and BlueZ's own message.
TEST_F(BlueZTest, ARejectedPairingGivesTheDetailThenDeviceChanged) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:08", "Buds", 0x240404));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_08";
  mockCall("ScriptPairError", g_variant_new("(sss)", path.c_str(),
                                            "org.bluez.Error.AuthenticationRejected", "Rejected"));
  Events pair;
  svc.StartPair("AABBCCDDEE08", pair.emit());
  ASSERT_TRUE(pair.WaitFor("bluetooth:device-changed"));
  EXPECT_EQ(
      pair.All(),
      (std::vector<std::string>{
          R"j(bluetooth:pair-start {"id":"AABBCCDDEE08"})j",
          R"j(bluetooth:pair-done {"id":"AABBCCDDEE08","ok":false,"detail":"authentication rejected by the device"})j",
          R"j(bluetooth:device-changed "AABBCCDDEE08")j"}));
  EXPECT_EQ(calls("ConnectProfile", path), 0u);
  // The script still rejects, and the cached record saves a search, so the clock needs no step.
  Status s = svc.Pair("AABBCCDDEE08", nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "pairing failed: authentication rejected by the device (code 1244): Rejected");
}

// Stop ends a pairing that the device never finishes: the wait for the
// stack's answer ends at once (not after its minute), the stack is told to
// give the pairing up, and the events end as for any failed pairing.
TEST_F(BlueZTest, StopEndsAPairingThatNeverFinishes) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:0B", "Buds", 0x240404));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_0B";
  mockCall("ScriptPairHang", g_variant_new("(s)", path.c_str()));
  Events pair;
  svc.StartPair("AABBCCDDEE0B", pair.emit());
  // The agent has answered, so the stack's Pair is under way.
  while (strings("AgentAnswers").empty()) std::this_thread::yield();
  // Stop returns after the pairing task has ended, so the events are complete without a WaitFor.
  // Code 1223 has no text of its own in classifyPairErr and takes the default one.
  svc.Stop();
  EXPECT_EQ(
      pair.All(),
      (std::vector<std::string>{
          R"j(bluetooth:pair-start {"id":"AABBCCDDEE0B"})j",
          R"j(bluetooth:pair-done {"id":"AABBCCDDEE0B","ok":false,"detail":"error code 1223"})j",
          R"j(bluetooth:device-changed "AABBCCDDEE0B")j"}));
  EXPECT_EQ(calls("CancelPairing", path), 1u);
  EXPECT_EQ(calls("ConnectProfile", path), 0u);
}

// While Buds is pairing, the mock first asks the agent about an address that is not in pending_;
// authCallback says no to it and yes to the question about Buds that follows.
TEST_F(BlueZTest, ARequestAboutAnotherDeviceIsRefused) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:09", "Buds", 0x240404));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_09";
  const std::string other = "/org/bluez/hci0/dev_11_22_33_44_55_66";
  mockCall("ScriptForeignRequest", g_variant_new("(ss)", path.c_str(), other.c_str()));
  ASSERT_TRUE(svc.Pair("AABBCCDDEE09", nullptr));
  EXPECT_EQ(strings("AgentAnswers"),
            (std::vector<std::string>{other + " org.bluez.Error.Rejected", path + " accepted"}));
}

// setServicesLocked fails here, as no service can be enabled, but Pair drops that result and
// reports ok.
TEST_F(BlueZTest, APadWithoutAudioServicesStillPairs) {
  startBlueZ();
  mockCall("AddInRange", g_variant_new("(sssu)", "hci0", "AA:BB:CC:DD:EE:0A", "Pad", 0x002508));
  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  Events ev;
  scan(svc, ev);
  const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_0A";
  scriptAll(path, "ConnectProfile", kNoSuch);
  Events pair;
  ASSERT_TRUE(svc.Pair("AABBCCDDEE0A", pair.emit()));
  EXPECT_EQ(pair.All().back(), R"j(bluetooth:pair-done {"id":"AABBCCDDEE0A","ok":true})j");
}

// Each id drives ConnectEx into one of its outcomes. Sink shows that one success outweighs five
// failures, since AlreadyConnected counts as enabled. Off and Silent both end as unreachable but
// with different details: "Host is down" ends the loop, while Silent's failures let it run through
// all six services.
TEST_F(BlueZTest, ConnectingGivesThePickersResults) {
  startBlueZ();
  auto keyboard = addDevice("00:00:00:00:00:0B", "Keys", 0x000540, true);
  scriptAll(keyboard, "ConnectProfile", kNoSuch);
  auto off = addDevice("00:00:00:00:00:0C", "Off", 0x240404, true);
  scriptProfile(off, "ConnectProfile", kSink, "org.bluez.Error.Failed", "Host is down");
  auto sinkOnly = addDevice("00:00:00:00:00:0D", "Sink", 0x240404, true);
  scriptAll(sinkOnly, "ConnectProfile", "org.bluez.Error.Failed");
  scriptProfile(sinkOnly, "ConnectProfile", kSink, "org.bluez.Error.AlreadyConnected");
  auto silent = addDevice("00:00:00:00:00:0E", "Silent", 0x240404, true);
  scriptAll(silent, "ConnectProfile", "org.bluez.Error.Failed");
  scriptProfile(silent, "ConnectProfile", kSink, "org.bluez.Error.NotAvailable");

  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  struct Case {
    const char* id;
    const char* json;
  };
  const Case cases[] = {
      {"00000000000F",
       R"j({"ok":false,"status":"not-paired","detail":"device is not paired yet — pair it first"})j"},
      {"00000000000B",
       R"j({"ok":false,"status":"no-audio-profile","detail":"device exposes no audio profile"})j"},
      {"00000000000C",
       R"j({"ok":false,"status":"unreachable","detail":"device not in range or powered off — turn it on / put it in pairing mode"})j"},
      {"00000000000D", R"j({"ok":true,"status":"connected","detail":"audio enabled"})j"},
      {"00000000000E",
       R"j({"ok":false,"status":"unreachable","detail":"device did not respond — turn it on and retry"})j"},
  };
  for (const auto& c : cases) {
    auto r = svc.ConnectEx(c.id);
    EXPECT_FALSE(r.err) << c.id;
    EXPECT_EQ(nlohmann::ordered_json(r.result).dump(), c.json) << c.id;
  }
  // Switched off: the first service's answer ends the attempt.
  EXPECT_EQ(calls("ConnectProfile", off), 1u);
}

// Broken has one real failure beside five missing services, and that failure is what Disconnect
// reports, with the short UUID from uuid16: "0000110b" becomes "110B". Keys has no real failure,
// so it gets the general text.
TEST_F(BlueZTest, DisconnectingReportsWhatNoServiceDid) {
  startBlueZ();
  auto keyboard = addDevice("00:00:00:00:00:0B", "Keys", 0x000540, true);
  scriptAll(keyboard, "DisconnectProfile", kNoSuch);
  auto broken = addDevice("00:00:00:00:00:0C", "Broken", 0x240404, true);
  scriptAll(broken, "DisconnectProfile", kNoSuch);
  scriptProfile(broken, "DisconnectProfile", kSink, "org.bluez.Error.Failed", "Input/output error");
  auto plain = addDevice("00:00:00:00:00:0D", "Plain", 0x240404, true);
  scriptAll(plain, "DisconnectProfile", "org.bluez.Error.NotConnected");

  auto api = bt::BlueZ(clock_);
  Service svc(*api);
  EXPECT_EQ(svc.Disconnect("00000000000B").error().message(),
            "no audio services responded on this device");
  EXPECT_EQ(svc.Disconnect("00000000000C").error().message(),
            "SetServiceState 110B failed (code 31): Input/output error");
  EXPECT_TRUE(svc.Disconnect("00000000000D"));  // already disconnected counts as done
  EXPECT_EQ(svc.Disconnect("00000000000F").error().message(),
            "device 00000000000F not found (paired list refreshed)");
}

}  // namespace
}  // namespace velmorant::bluetooth

// The TV wake settings, the TV's state, the test packet and the wake when a
// pad connects, over an ARP table of the test's own and a recorded sender.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/app_settings.h"
#include "internal/config/config.h"
#include "internal/controller/controller.h"
#include "internal/logging/log.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/testing/temp_dir.h"
#include "internal/tvdetect/tvdetect.h"
#include "internal/util/clock.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Made before the fixture, whose constructor hands them to the options.
struct TVDeps {
  testing::TempDir arpDir;
  FakeClock arpClock, taskClock, padClock;
};

class AppTVTest : protected TVDeps, public AppFixture {
 protected:
  AppTVTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          std::ofstream(arpDir.Sub("arp"))
              << "IP address       HW type     Flags       HW address            Mask     Device\n"
                 "192.168.1.20     0x1         0x2         a4:5e:60:c1:02:ff     *        eth0\n";
          auto lan = std::make_shared<tvdetect::Lan>();
          lan->arp = platform::lan::ArpTable(arpDir.Sub("arp"), 9);
          lan->clock = &arpClock;
          o.tvLan = lan;
          o.sendWake = [this](const std::string& mac) -> Status {
            std::lock_guard lock(mu);
            woken.push_back(mac);
            if (wakeFails)
              return Fail(
                  Error("WoL не отправлен: sendto 255.255.255.255:9: Network is unreachable"));
            return Ok();
          };
          o.taskClock = &taskClock;
          o.newController = [this](domain::EmitFunc emit) {
            return std::make_shared<controller::Service>(
                std::move(emit), controller::Platform{{x}, hid, tree, nullptr, &padClock});
          };
        }) {}
  ~AppTVTest() override { app->Shutdown(); }

  // A call whose ARP look-up misses waits ten 100 ms rounds of the ARP clock.
  std::string setTVWake(bool on, const std::string& mac, const std::string& ip, bool arpWaits) {
    auto call = std::async(std::launch::async, [&] { return ErrOf("SetTVWake", {on, mac, ip}); });
    if (arpWaits) {
      for (int i = 0; i < 9; ++i) arpClock.AdvanceRound(100ms);
      arpClock.WaitForSleepers(1);
      arpClock.Advance(100ms);
    }
    return call.get();
  }
  std::vector<std::string> wakes() {
    std::lock_guard lock(mu);
    return woken;
  }

  std::mutex mu;
  std::vector<std::string> woken;
  bool wakeFails = false;
  std::shared_ptr<pads::FakeXInput> x = std::make_shared<pads::FakeXInput>();
  std::shared_ptr<pads::FakeHid> hid = std::make_shared<pads::FakeHid>();
  std::shared_ptr<pads::FakeTree> tree = std::make_shared<pads::FakeTree>();
};

TEST_F(AppTVTest, SetTVWakeRows) {
  const std::string kLong =
      "MAC телевизора не задан — включи телевизор, нажми «Найти» (если появится список, выбери в "
      "нём телевизор) или впиши MAC вручную";
  struct Row {
    bool on;
    std::string mac, ip;
    bool arpWaits;
    std::string err;
    bool storedOn;
    std::string storedMac, storedIp;  // after the row (unchanged on error)
  } rows[] = {
      {true, " aa-bb-cc-dd-ee-ff ", "", false, "", true, "AA:BB:CC:DD:EE:FF", ""},
      {false, "", " 192.168.1.99 ", true, "", false, "", "192.168.1.99"},
      {true, "", "192.168.1.99", true, kLong, false, "", "192.168.1.99"},
      {true, "", "192.168.1.20", false, "", true, "A4:5E:60:C1:02:FF", "192.168.1.20"},
      {true, "00:11:22:33:44:55:66:77", "", false,
       R"(MAC "00:11:22:33:44:55:66:77": нужен 6-байтовый адрес)", true, "A4:5E:60:C1:02:FF",
       "192.168.1.20"},
      {true, "aa:bb", "tv.local", false, R"(неверный IP "tv.local")", true, "A4:5E:60:C1:02:FF",
       "192.168.1.20"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(setTVWake(r.on, r.mac, r.ip, r.arpWaits), r.err) << r.mac << "|" << r.ip;
    const config::Config c = app->facilities().cfg->Snapshot();
    EXPECT_EQ(c.TVWakeOnController, r.storedOn) << r.mac << "|" << r.ip;
    EXPECT_EQ(c.TVWakeMAC, r.storedMac) << r.mac << "|" << r.ip;
    EXPECT_EQ(c.TVWakeIP, r.storedIp) << r.mac << "|" << r.ip;
  }
  // Saved to the file too.
  EXPECT_EQ(GetConfig(app->facilities())["tvWakeMac"], "A4:5E:60:C1:02:FF");

  // A text is an address only when nothing follows it: a NUL, junk or a
  // second word after one is refused, and what is stored stays.
  using namespace std::string_literals;
  const std::string good = "192.168.1.20";
  struct Bad {
    std::string mac, ip, err;
  } bad[] = {
      {"", "1.2.3.4\0x"s, ""},
      {"", "1.2.3.4\0"s, ""},
      {"", "1.2.3.4 x", ""},
      {"", "1.2.3.4junk", ""},
      {"", "1.2.3 .4", ""},
      {"aa:bb:cc:dd:ee:ff\0"s, good, ""},
      {"aa:bb:cc:dd:ee:ff\0zz"s, good, ""},
      {"aa:bb:cc:dd:ee:ff x", good, ""},
  };
  for (Bad& b : bad) {
    b.err = b.mac.empty() ? "неверный IP " + strutil::Quote(b.ip)
                          : "неверный MAC " + strutil::Quote(b.mac) + ": invalid MAC address";
    EXPECT_EQ(setTVWake(true, b.mac, b.ip, false), b.err);
    const config::Config c = app->facilities().cfg->Snapshot();
    EXPECT_EQ(c.TVWakeMAC, "A4:5E:60:C1:02:FF");
    EXPECT_EQ(c.TVWakeIP, good);
  }
}

TEST_F(AppTVTest, CheckAndTestUseTheSavedAddresses) {
  EXPECT_EQ(*Call("CheckTV"), json::parse(R"({"online":false,"mac":"","error":"IP не задан"})"));
  EXPECT_EQ(ErrOf("TestTVWake"), "MAC телевизора не задан");
  ASSERT_EQ(setTVWake(false, "", "192.168.1.20", false), "");
  EXPECT_EQ(*Call("CheckTV"),
            json::parse(R"({"online":true,"mac":"A4:5E:60:C1:02:FF","error":""})"));
  ASSERT_TRUE(Call("TestTVWake"));
  EXPECT_EQ(wakes(), std::vector<std::string>{"A4:5E:60:C1:02:FF"});
  wakeFails = true;
  EXPECT_EQ(ErrOf("TestTVWake"),
            "WoL не отправлен: sendto 255.255.255.255:9: Network is unreachable");
}

// Through the pad service's own loop: the pad there at start-up, a pad
// that leaves and a button press wake nothing; a pad that connects later does.
TEST_F(AppTVTest, APadConnectingAfterTenSecondsWakesTheTV) {
  logging::Capture log;
  ASSERT_EQ(setTVWake(true, "aa:bb:cc:dd:ee:ff", "", false), "");
  x->Set(0, {});  // a pad there at start-up
  Start();
  padClock.WaitForSleepers(1);
  padClock.AdvanceRound(20ms);
  taskClock.Advance(11s);
  x->Unplug(0);
  padClock.AdvanceRound(20ms);
  app->services()->tasks->Wait();
  EXPECT_TRUE(wakes().empty());
  x->Set(0, {});
  padClock.AdvanceRound(20ms);
  app->services()->tasks->Wait();
  EXPECT_EQ(wakes(), std::vector<std::string>{"AA:BB:CC:DD:EE:FF"});
  EXPECT_TRUE(log.Has("tv wake"));
  x->Set(0, {.PacketNumber = 1, .Gamepad = {.Buttons = 0x1000}});  // a button of the pad
  padClock.AdvanceRound(20ms);
  app->services()->tasks->Wait();
  EXPECT_EQ(wakes().size(), 1u);
  // Every event reached the page.
  size_t states = 0;
  for (const auto& e : ctx->Events()) states += e.name == "controller:state";
  EXPECT_EQ(states, 3u);
}

}  // namespace
}  // namespace velmorant::app

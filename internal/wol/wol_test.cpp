/*
 * Tests the MAC parser, the packet builder, the choice of targets and the repeated sending of the
 * wake packet, from pure calls up to real sockets between two network namespaces. The sending
 * tests swap in their own network list or send function through SendOptions, except the last,
 * which keeps the real ones. Because Send pauses on its clock between passes, these tests run it
 * on another thread while the test thread moves a FakeClock forward. Results are read only after
 * the future has been collected.
 */
#include "internal/wol/wol.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "internal/logging/log.h"
#include "internal/testing/net_namespace.h"
#include "internal/util/clock.h"

namespace velmorant::wol {
namespace {

using namespace std::chrono_literals;
using platform::lan::Network;

TEST(ParseMACTest, StandardNotationsOfSixBytesOnly) {
  struct Case {
    const char* text;
    const char* want;  // stored form, or the error
  } cases[] = {
      {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
      {"00:1A:2b:3C:4d:5E", "00:1A:2B:3C:4D:5E"},
      {"001a.2b3c.4d5e", "00:1A:2B:3C:4D:5E"},
      {"00:11:22:33:44:55:66:77", R"(MAC "00:11:22:33:44:55:66:77": нужен 6-байтовый адрес)"},
      {"0011.2233.4455.6677", R"(MAC "0011.2233.4455.6677": нужен 6-байтовый адрес)"},
      {"aa:bb-cc:dd:ee:ff", R"(неверный MAC "aa:bb-cc:dd:ee:ff": invalid MAC address)"},
      {"aabbccddeeff", R"(неверный MAC "aabbccddeeff": invalid MAC address)"},
      {"aa:bb:cc:dd:ee:fg", R"(неверный MAC "aa:bb:cc:dd:ee:fg": invalid MAC address)"},
      {"aa:bb:cc:dd:ee", R"(неверный MAC "aa:bb:cc:dd:ee": invalid MAC address)"},
      {"", R"(неверный MAC "": invalid MAC address)"},
  };
  for (const Case& c : cases) {
    auto r = ParseMAC(c.text);
    // One expected string serves both outcomes: a parsed address is compared in its stored form, a
    // refused one by its message, so an input that wrongly parses also fails.
    EXPECT_EQ(r ? FormatMAC(*r) : r.error().message(), c.want) << c.text;
  }
}

TEST(PacketTest, SixFFsThenTheAddressSixteenTimes) {
  // No byte may be zero here: the expected text below is a C string literal and would end at it.
  const MAC mac{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  const std::string p = magicPacket(mac);
  ASSERT_EQ(p.size(), 102u);
  EXPECT_EQ(p.substr(0, 6), std::string(6, '\xFF'));
  // Copy i starts at 6 + 6 * i, so the last one (i = 15) covers bytes 96 to 101. The size
  // assertion above keeps substr within range.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.substr(6 + i * 6, 6), "\x01\x23\x45\x67\x89\xAB");
}

TEST(TargetsTest, LimitedBroadcastThenEachNetworkOnce) {
  // The three flags of each row are, in order: up, can broadcast, loopback.
  std::vector<Network> nets = {
      {"lo", "127.0.0.1", "255.0.0.0", true, false, true},
      {"eth0", "192.168.1.20", "255.255.255.0", true, true, false},
      {"eth0", "192.168.1.21", "255.255.255.0", true, true, false},  // same network
      {"wlan0", "10.0.5.3", "255.255.0.0", true, true, false},
      {"eth1", "172.16.0.2", "255.255.0.0", false, true, false},  // down
      {"tun0", "10.8.0.2", "255.255.255.0", true, false, false},  // no broadcast
  };
  EXPECT_EQ(wakeTargets(nets),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "10.0.255.255"}));
}

TEST(SendTest, ThreePassesOverEveryTarget) {
  FakeClock clock;
  std::mutex mu;
  std::map<std::string, int> sent;
  SendOptions opts;
  opts.networks = []() -> Result<std::vector<Network>> {
    return std::vector<Network>{{"eth0", "192.168.1.20", "255.255.255.0", true, true, false},
                                {"wlan0", "10.0.5.3", "255.255.0.0", true, true, false}};
  };
  opts.send = [&](const std::string& ip, uint16_t port, std::string_view bytes) -> Status {
    EXPECT_EQ(port, 9);
    EXPECT_EQ(bytes.size(), 102u);
    std::lock_guard lock(mu);
    ++sent[ip];
    return Ok();
  };
  opts.clock = &clock;
  logging::Capture log;
  // The async policy matters: a deferred call would start only in get(), with no thread left to
  // move the clock.
  auto send = std::async(std::launch::async, [&] { return Send("aa-bb-cc-dd-ee-ff", opts); });
  // Three passes have two pauses between them, hence two steps of 200 ms.
  clock.AdvanceRound(200ms);
  clock.Advance(200ms);
  ASSERT_TRUE(send.get());
  EXPECT_EQ(sent, (std::map<std::string, int>{
                      {"255.255.255.255", 3}, {"192.168.1.255", 3}, {"10.0.255.255", 3}}));
  // A single line sums up the whole call: 3 targets times 3 passes make 9 packets. Its address is
  // lower-case, unlike the stored form.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(
      log.Lines()[0].find(R"("msg":"wol sent","mac":"aa:bb:cc:dd:ee:ff","targets":3,"packets":9)"),
      std::string::npos)
      << log.Lines()[0];
}

TEST(SendTest, NothingSentGivesTheLastError) {
  FakeClock clock;
  SendOptions opts;
  // A failed network lookup does not end the call: the limited broadcast is still tried, so the
  // error expected below is the later one from sendto.
  opts.networks = []() -> Result<std::vector<Network>> { return Fail(Error("getifaddrs: EPERM")); };
  opts.send = [](const std::string& ip, uint16_t, std::string_view) -> Status {
    return Fail(Errorf("sendto {}:9: Network is unreachable", ip));
  };
  opts.clock = &clock;
  auto send = std::async(std::launch::async, [&] { return Send("AA:BB:CC:DD:EE:FF", opts); });
  clock.AdvanceRound(200ms);
  clock.Advance(200ms);
  Status st = send.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "WoL не отправлен: sendto 255.255.255.255:9: Network is unreachable");
  // This call runs on the test thread with nobody moving the clock, so the bad text has to be
  // refused before any pause.
  EXPECT_EQ(Send("zz", opts).error().message(), R"(неверный MAC "zz": invalid MAC address)");
}

class WakePeerTest : public testing::PeerNetworkTest {};

TEST_F(WakePeerTest, EveryBroadcastOfTwoNetworksReachesThePeer) {
  Status st =
      testing::Connect(*pc, {"lan1", "10.78.0.1/16", ""}, *peer, {"lan1", "10.78.0.2/16", ""});
  ASSERT_TRUE(st) << st.error().message();
  // The limited broadcast leaves by the default route, as on a PC.
  ASSERT_TRUE(pc->Ip({"route", "add", "default", "dev", "lan0"}));
  // The listener is bound before anything is sent, since UDP does not keep datagrams for a port
  // nobody has open.
  auto port9 = peer->Run([] { return testing::UdpListener::Open("0.0.0.0", 9); });
  ASSERT_TRUE(port9) << port9.error().message();

  FakeClock clock;
  SendOptions opts;  // this PC's real interfaces and sockets
  opts.clock = &clock;
  auto sent = pc->Async([&] { return Send("01-23-45-67-89-ab", opts); });
  clock.AdvanceRound(200ms);
  clock.Advance(200ms);
  ASSERT_TRUE(sent.get());

  std::map<std::string, int> arrived;  // by destination
  for (int i = 0; i < 9; ++i) {
    auto d = (*port9)->Receive();
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->bytes, magicPacket({0x01, 0x23, 0x45, 0x67, 0x89, 0xab})) << d->to;
    // A limited broadcast does not fix the sender's address, so either address of the PC is
    // accepted.
    EXPECT_TRUE(d->from == "10.77.0.1" || d->from == "10.78.0.1") << d->from;
    ++arrived[d->to];
  }
  EXPECT_EQ(arrived, (std::map<std::string, int>{
                         {"255.255.255.255", 3}, {"10.77.0.255", 3}, {"10.78.255.255", 3}}));
}

}  // namespace
}  // namespace velmorant::wol

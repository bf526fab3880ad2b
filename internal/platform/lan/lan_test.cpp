/*
 * Checks ARP table parsing and lookup, broadcast addresses, interface listing and UDP sockets. The
 * lookup tests run Resolve on another thread while the test thread moves a FakeClock, so the
 * one-second wait takes no real second and the table can change between two chosen reads. The
 * first group uses a table file and loopback; the LanPeerTest group uses real kernel tables and
 * interfaces in a small network of two hosts.
 */
#include "internal/platform/lan/lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "internal/testing/net_namespace.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::platform::lan {
namespace {

using namespace std::chrono_literals;

// One row for each outcome: complete, incomplete (flags 0x0), complete with a further flag and
// mixed-case hex, and complete with a hardware address that is not hex.
constexpr const char* kTable =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.20     0x1         0x2         a4:5e:60:c1:02:ff     *        wlan0\n"
    "192.168.1.30     0x1         0x0         00:00:00:00:00:00     *        wlan0\n"
    "10.0.0.7         0x1         0x6         00:1A:2b:3C:4d:5E     *        eth0\n"
    "10.0.0.8         0x1         0x2         zz:1a:2b:3c:4d:5e     *        eth0\n";

TEST(ArpTest, CompleteEntriesOnly) {
  auto rows = parseArp(kTable);
  // The header, the 0x0 row and the "zz" row drop out, and the other two keep their order.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, "192.168.1.20");
  EXPECT_EQ(rows[0].second, (MAC{0xa4, 0x5e, 0x60, 0xc1, 0x02, 0xff}));
  EXPECT_EQ(rows[1].first, "10.0.0.7");
  EXPECT_EQ(rows[1].second, (MAC{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

TEST(ArpTest, AMissAsksTheHostAndReadsTheTableAgainForOneSecond) {
  testing::TempDir dir;
  const std::string path = dir.Sub("arp");
  std::ofstream(path) << kTable;
  FakeClock clock;
  auto poked = UdpSocket::Open();
  ASSERT_TRUE(poked);
  ArpTable arp(path, (*poked)->Port());
  EXPECT_EQ(arp.Resolve("192.168.1.20", clock), (MAC{0xa4, 0x5e, 0x60, 0xc1, 0x02, 0xff}));
  // A hit must not wait at all.
  EXPECT_EQ(clock.SleepCalls(), 0u);

  // Not there: one datagram to the host, then ten reads 100 ms apart.
  auto miss = std::async(std::launch::async, [&] { return arp.Resolve("127.0.0.1", clock); });
  for (int i = 0; i < 9; ++i) clock.AdvanceRound(100ms);
  // The tenth sleep is stepped separately, because the lookup returns after it and no further
  // sleep follows.
  clock.WaitForSleepers(1);
  clock.Advance(100ms);  // the last read
  auto r = miss.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no ARP entry");
  auto ctx = Context::Background();
  // Loopback has queued the datagram by now, so a deadline that is already reached is enough to
  // read it.
  auto got = (*poked)->Receive(ctx, clock.Steady(), 64);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "127.0.0.1");

  // The answer arrives during the wait.
  auto late = std::async(std::launch::async, [&] { return arp.Resolve("127.0.0.1", clock); });
  // Ends the first sleep, whose read still misses. The row is appended before the clock moves
  // again, so the second read is the one that finds it.
  clock.AdvanceRound(100ms);
  std::ofstream(path, std::ios::app)
      << "127.0.0.1        0x1         0x2         02:00:00:00:00:01     *        lo\n";
  clock.WaitForSleepers(1);
  clock.Advance(100ms);
  EXPECT_EQ(late.get(), (MAC{2, 0, 0, 0, 0, 1}));

  // No file was made under this name. The first read fails and the error returns before any sleep,
  // so the clock need not be moved.
  auto unreadable = ArpTable(dir.Sub("none")).Resolve("127.0.0.1", clock);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("read ")) << unreadable.error().message();
}

TEST(NetworkTest, DirectedBroadcastSetsTheHostBits) {
  struct Case {
    const char *addr, *mask, *want;
  } cases[] = {
      {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
      {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
      {"172.16.5.9", "255.255.240.0", "172.16.15.255"},
      {"192.168.1.20", "255.255.255.255", "192.168.1.20"},
      {"nonsense", "255.0.0.0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(directedBroadcast(c.addr, c.mask), c.want) << c.addr;

  auto nets = Networks();
  ASSERT_TRUE(nets) << nets.error().message();
  bool lo = false;
  // Only loopback is looked for, since the other interfaces depend on the machine running the
  // test.
  for (const Network& n : *nets) lo = lo || (n.loopback && n.address == "127.0.0.1");
  EXPECT_TRUE(lo);
}

TEST(UdpTest, DatagramsComeBackWithTheirSenderAndCut) {
  FakeClock clock;
  std::stop_source stop;
  Context ctx = Context::FromStopToken(stop.get_token(), &clock);
  auto a = UdpSocket::Open();
  auto b = UdpSocket::Open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*b)->SendTo("127.0.0.1", (*a)->Port(), "hello world"));
  // Eleven bytes were sent and five are asked for. The remaining " world" must be gone, or the
  // next Receive, which expects nothing, would return it.
  auto got = (*a)->Receive(ctx, clock.Steady() + 3s, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, "127.0.0.1");
  EXPECT_EQ(got->bytes, "hello");
  // Past the deadline with nothing waiting: at once.
  EXPECT_FALSE((*a)->Receive(ctx, clock.Steady(), 5));
  // A datagram that waits is still read after the deadline.
  ASSERT_TRUE(SendTo("127.0.0.1", (*a)->Port(), "x"));
  EXPECT_TRUE((*a)->Receive(ctx, clock.Steady(), 5));
  stop.request_stop();
  // The fake clock stands still, so this deadline would never come; the call returns because the
  // context is stopped.
  EXPECT_FALSE((*a)->Receive(ctx, clock.Steady() + 3s, 5));
}

// Each test works with two hosts, `pc` and `peer`, joined by a virtual link; calls made through
// them see that host's interfaces and tables.
class LanPeerTest : public testing::PeerNetworkTest {};

TEST_F(LanPeerTest, TheVethNetworkIsListedWithItsFlags) {
  Status st =
      testing::Connect(*pc, {"lan1", "10.78.0.1/16", ""}, *peer, {"lan1", "10.78.0.2/16", ""});
  ASSERT_TRUE(st) << st.error().message();
  // Taking the link down leaves its address in place, so the row must still be listed, only
  // without "up".
  ASSERT_TRUE(pc->Ip({"link", "set", "lan1", "down"}));
  // getifaddrs lists the network namespace of the calling thread, hence the call through `pc`.
  auto nets = pc->Run([] { return Networks(); });
  ASSERT_TRUE(nets) << nets.error().message();
  auto row = [](const Network& n) {
    return n.iface + " " + n.address + " " + n.netmask + (n.up ? " up" : "") +
           (n.broadcast ? " broadcast" : "") + (n.loopback ? " loopback" : "");
  };
  std::vector<std::string> rows;
  for (const Network& n : *nets) rows.push_back(row(n));
  // The order of the kernel's list is not part of what is tested.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"lan0 10.77.0.1 255.255.255.0 up broadcast",
                                            "lan1 10.78.0.1 255.255.0.0 broadcast",
                                            "lo 127.0.0.1 255.0.0.0 up loopback"}));
}

TEST_F(LanPeerTest, AMissIsAskedOnTheNetworkAndTheKernelsAnswerRead) {
  // The peer hears the datagram that makes the kernel ask for its address.
  auto poke = peer->Run([] { return testing::UdpListener::Open("0.0.0.0", 9); });
  ASSERT_TRUE(poke) << poke.error().message();
  FakeClock clock;
  const ArpTable arp("/proc/thread-self/net/arp");  // the PC's table, seen from its threads
  auto found = pc->Async([&] { return arp.Resolve(kPeerAddress, clock); });
  auto heard = (*poke)->Receive();
  EXPECT_TRUE(heard) << heard.error().message();  // no return: the lookup still waits
  if (heard) {
    EXPECT_EQ(heard->from + " -> " + heard->to, "10.77.0.1 -> 10.77.0.2");
  }
  // Sent only once the kernel had the peer's hardware address.
  clock.WaitForSleepers(1);
  clock.Advance(100ms);
  auto mac = found.get();
  ASSERT_TRUE(mac) << mac.error().message();
  EXPECT_EQ(mac, (MAC{0x02, 0, 0, 0, 0x77, 0x02}));

  // Nobody holds this address: ten reads, then the miss.
  auto missing = pc->Async([&] { return arp.Resolve("10.77.0.9", clock); });
  for (int i = 0; i < 9; ++i) clock.AdvanceRound(100ms);
  clock.WaitForSleepers(1);
  clock.Advance(100ms);
  auto miss = missing.get();
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "no ARP entry");
}

}  // namespace
}  // namespace velmorant::platform::lan

/*
 * Checks the text helpers directly, then runs Discover on a second thread while the test plays the
 * devices, first on loopback and last between two network namespaces. Fake clocks drive the search
 * window and the ARP wait: a test takes in a search, sends its answers, and only then advances the
 * clock by the 3 s that Discover collects for. The order matters, because Discover sets its
 * deadline from the same clock before it sends. The HTTP handlers record each request, which shows
 * what was fetched as well as what was listed.
 */
#include "internal/tvdetect/tvdetect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "internal/testing/loopback_http.h"
#include "internal/testing/net_namespace.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::tvdetect {
namespace {

using namespace std::chrono_literals;
using platform::lan::UdpSocket;

TEST(SsdpTextTest, SearchDatagramAndReplyHeaders) {
  EXPECT_EQ(mSearch("urn:dial-multiscreen-org:service:dial:1"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 2\r\nST: urn:dial-multiscreen-org:service:dial:1\r\n\r\n");
  const std::string reply =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n Location :  http://192.168.1.5:8008/d "
      "\r\nST: x\r\n\r\n";
  // Holds only if the name is trimmed and compared without case, and the line is split at its
  // first colon, since the value has colons of its own.
  EXPECT_EQ(header(reply, "LOCATION"), "http://192.168.1.5:8008/d");
  EXPECT_EQ(header(reply, "st"), "x");
  EXPECT_EQ(header(reply, "USN"), "");
}

TEST(SsdpTextTest, AddressesAndHosts) {
  struct Case {
    const char* text;
    std::optional<std::string> ip;
  } ips[] = {{" 192.168.1.5\n", "192.168.1.5"},
             {"::ffff:192.168.1.5", "192.168.1.5"},
             {"fe80::1", std::nullopt},
             {"192.168.1", std::nullopt},
             {"tv.local", std::nullopt}};
  for (const Case& c : ips) EXPECT_EQ(parseIPv4(c.text), c.ip) << c.text;
  // The last row matters to fetchDescription: a host that merely begins with the IP must come back
  // whole, or it would pass as that IP. Other schemes give "".
  struct Host {
    const char *url, *host;
  } hosts[] = {{"http://192.168.1.5:8008/dd.xml", "192.168.1.5"},
               {"HTTP://192.168.1.5/dd.xml", "192.168.1.5"},
               {"http://user@192.168.1.6:80/x", "192.168.1.6"},
               {"https://192.168.1.5/dd.xml", ""},
               {"file:///etc/passwd", ""},
               {"http://192.168.1.5.evil.example/x", "192.168.1.5.evil.example"}};
  for (const Host& h : hosts) EXPECT_EQ(httpHost(h.url), h.host) << h.url;
}

class TVLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the table can be read.
    std::ofstream(dir.Sub("arp"))
        << "IP address       HW type     Flags       HW address            Mask     Device\n"
           "127.0.0.1        0x1         0x2         a4:5e:60:c1:02:ff     *        lo\n";
    lan.arp = platform::lan::ArpTable(dir.Sub("arp"), 9);
    lan.clock = &clock;
    auto s = UdpSocket::Open();
    ASSERT_TRUE(s);
    responder = std::move(*s);
    lan.ssdpAddress = "127.0.0.1";
    lan.ssdpPort = responder->Port();
  }

  // Answers each of the four searches with `location` (both targets twice;
  // none when empty), then runs the search to its end.
  Result<std::vector<Device>> discover(const std::string& location) {
    std::stop_source stop;
    Context ctx = Context::FromStopToken(stop.get_token(), &clock);
    auto found = std::async(std::launch::async, [&] { return Discover(ctx, lan); });
    Context forever = Context::Background();
    // Discover sends two rounds of two targets, so four searches arrive, and each gets its own
    // reply.
    for (int i = 0; i < 4; ++i) {
      auto q = responder->Receive(forever, clock.Steady() + 1h, 4096);
      if (!q) break;
      searches.push_back(q->bytes);
      if (!location.empty())
        (void)responder->SendTo(q->from, q->fromPort,
                                "HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: " + location + "\r\n\r\n");
    }
    // A search that has arrived proves that Discover took its deadline from the unmoved clock, so
    // this step reaches it. Advanced any earlier, the clock could move the start as well, and the
    // search would not end.
    clock.Advance(3s);
    return found.get();
  }

  testing::TempDir dir;
  // Declared before lan, which keeps a pointer to it, and so destroyed after it.
  FakeClock clock;
  Lan lan;
  std::unique_ptr<UdpSocket> responder;
  // Added to by each discover() call and not cleared, so indexes count from the first call of the
  // test.
  std::vector<std::string> searches;
  testing::LoopbackHttp http;
  // Atomic because the handlers count on the server's threads while the test reads.
  std::atomic<int> requests{0};
};

TEST_F(TVLanTest, OneDeviceNamedByItsDescriptionWithItsMac) {
  http.srv().Get("/dd.xml", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    // The spaces around the friendly name show that Discover trims it.
    res.set_content(
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
        "<friendlyName> Living Room TV </friendlyName><manufacturer>LG Electronics</manufacturer>"
        "<modelName>OLED55</modelName></device></root>",
        "text/xml");
  });
  http.Start();
  auto found = discover(http.Base() + "/dd.xml");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);  // four replies from one host
  const Device& d = (*found)[0];
  EXPECT_EQ(d.IP, "127.0.0.1");
  EXPECT_EQ(d.Name, "Living Room TV");
  EXPECT_EQ(d.Manufacturer, "LG Electronics");
  EXPECT_EQ(d.Model, "OLED55");
  EXPECT_EQ(d.MAC, "A4:5E:60:C1:02:FF");
  // Only the first reply of a host is kept, so four replies lead to one fetch.
  EXPECT_EQ(requests.load(), 1);
  ASSERT_EQ(searches.size(), 4u);
  EXPECT_EQ(searches[0], mSearch("urn:dial-multiscreen-org:service:dial:1"));
  EXPECT_EQ(searches[1], mSearch("urn:schemas-upnp-org:device:MediaRenderer:1"));
  // Both targets go out in each round, so the third search repeats the first and not the second.
  EXPECT_EQ(searches[2], searches[0]);
}

TEST_F(TVLanTest, ADescriptionElsewhereOrBehindARedirectIsNotRead) {
  http.srv().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_redirect("http://127.0.0.2:" + std::to_string(http.Port()) + "/dd.xml");
  });
  http.srv().Get("/dd.xml", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<root><device><friendlyName>Wrong</friendlyName></device></root>", "text/xml");
  });
  http.Start();
  // The first location names a host other than the one that replied, so fetchDescription returns
  // before any request. The second passes the host check but answers with a redirect, which the
  // client does not follow.
  for (const std::string& location :
       {"http://127.0.0.2:" + std::to_string(http.Port()) + "/dd.xml", http.Base() + "/moved"}) {
    auto found = discover(location);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    // The name falls back to the IP; "Wrong" here would mean that the description had been read.
    EXPECT_EQ((*found)[0].Name, "127.0.0.1") << location;
  }
  EXPECT_EQ(requests.load(), 1);  // only the redirect itself
}

// Answers from far more addresses than one search lists (127.0.0.0/8 is all
// loopback): the list stops at the limit, the rest are dropped, and the
// hosts are asked by the fixed pool instead of one thread each.
TEST_F(TVLanTest, AFloodOfAnswersFromManyAddressesIsCutAtTheLimit) {
  std::stop_source stop;
  Context ctx = Context::FromStopToken(stop.get_token(), &clock);
  auto found = std::async(std::launch::async, [&] { return Discover(ctx, lan); });
  // One search is enough to learn the address and port to answer, and it shows that the deadline
  // is already set.
  auto q = responder->Receive(Context::Background(), clock.Steady() + 1h, 4096);
  ASSERT_TRUE(q);
  const size_t answering = kMostHosts + 40;
  for (size_t n = 0; n < answering; ++n) {
    // Discover tells hosts apart by source address alone, so each answer needs a socket bound to
    // an address of its own.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u + 2 + (n / 250) * 256 + n % 250);  // 127.0.x.y
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << n;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(q->fromPort);
    ::inet_pton(AF_INET, q->from.c_str(), &to.sin_addr);
    // Without a LOCATION no description is fetched, which leaves the ARP look-up as the only work
    // per host.
    const std::string reply = "HTTP/1.1 200 OK\r\nST: x\r\n\r\n";
    ASSERT_EQ(
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        ssize_t(reply.size()));
    ::close(fd);
  }
  clock.Advance(3s);
  // Each host's ARP look-up waits on the clock: let it pass for them.
  while (found.wait_for(0s) != std::future_status::ready)
    if (clock.Sleepers() > 0) clock.Advance(1s);
  auto list = found.get();
  ASSERT_TRUE(list) << list.error().message();
  // Of 296 answers 40 are dropped. The listed hosts have no ARP entry, yet they count, since a
  // failed look-up only leaves the MAC empty.
  EXPECT_EQ(list->size(), kMostHosts);
}

TEST_F(TVLanTest, NobodyAnsweringGivesAnEmptyList) {
  // The searches are still received, just not answered, so this is a search that ran to its end
  // and not one that failed.
  auto r = discover("");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(TVLanTest, ResolveMACTexts) {
  EXPECT_EQ(ResolveMAC(" 127.0.0.1 ", lan), "A4:5E:60:C1:02:FF");
  EXPECT_EQ(ResolveMAC("tv.local", lan).error().message(), R"(неверный IP "tv.local")");
  // A missing entry makes the look-up wait on the fake clock, so it needs a thread of its own
  // while this one moves the time.
  auto miss = std::async(std::launch::async, [&] { return ResolveMAC("127.0.0.9", lan); });
  // Nine rounds and the last step of 100 ms make 1 s, the longest that ResolveMAC is said to
  // block.
  for (int i = 0; i < 9; ++i) clock.AdvanceRound(100ms);
  clock.WaitForSleepers(1);
  clock.Advance(100ms);
  EXPECT_EQ(miss.get().error().message(), "127.0.0.9 не отвечает (ARP: no ARP entry)");
}

// The PC searches its real network (the SSDP group on port 1900) from a
// namespace of its own; the peer answers from three addresses of its veth
// end.
class TVPeerTest : public testing::PeerNetworkTest {};

TEST_F(TVPeerTest, TheAnswersOfThePeerAreNamedFromItsOwnDescriptionWithTheirArpMac) {
  // All three addresses sit on one interface, which is why the rows expected at the end share one
  // MAC.
  ASSERT_TRUE(peer->IpBatch({{"addr", "add", "10.77.0.3/24", "dev", "lan0"},
                             {"addr", "add", "10.77.0.4/24", "dev", "lan0"}}));
  ASSERT_TRUE(pc->Ip({"route", "add", "default", "dev", "lan0"}));
  using testing::UdpListener;
  // A socket belongs to the namespace it is opened in, so the opening runs inside the peer. The
  // group must be joined before Discover starts, or the first searches would be missed.
  auto group = peer->Run([] { return UdpListener::Open("0.0.0.0", 1900); });
  ASSERT_TRUE(group) << group.error().message();
  ASSERT_TRUE((*group)->Join("239.255.255.250", kPeerAddress));
  // Receives the datagram that the ARP look-up sends to a host the PC has no entry for yet.
  auto poke = peer->Run([] { return UdpListener::Open("0.0.0.0", 9); });
  ASSERT_TRUE(poke) << poke.error().message();
  std::vector<std::unique_ptr<UdpListener>> from;  // .2 (the TV), .3, .4
  for (const char* ip : {"10.77.0.2", "10.77.0.3", "10.77.0.4"}) {
    auto s = peer->Run([ip] { return UdpListener::Open(ip, 0); });
    ASSERT_TRUE(s) << s.error().message();
    from.push_back(std::move(*s));
  }

  // The TV's description, and on .4 a redirect to it.
  std::mutex mu;
  // Filled from the threads of both servers, so it is touched under mu.
  std::vector<std::string> asked;  // "<server> <path> from <client>"
  auto tv = peer->Run([] { return std::make_unique<testing::LoopbackHttp>("10.77.0.2"); });
  auto other = peer->Run([] { return std::make_unique<testing::LoopbackHttp>("10.77.0.4"); });
  tv->srv().Get("/dd.xml", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    asked.push_back("tv /dd.xml from " + req.remote_addr);
    res.set_content(
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
        "<friendlyName>Living Room TV</friendlyName><manufacturer>LG Electronics</manufacturer>"
        "<modelName>OLED55</modelName></device></root>",
        "text/xml");
  });
  other->srv().Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    asked.push_back(".4 /moved from " + req.remote_addr);
    res.set_redirect(tv->Base() + "/dd.xml");
  });
  tv->Start();
  other->Start();

  // Two clocks, so that ending the search window does not also use up the time of the ARP wait.
  FakeClock searchClock, arpClock;
  std::stop_source stop;
  Context ctx = Context::FromStopToken(stop.get_token(), &searchClock);
  Lan lan;  // the SSDP group and port of a real network
  // Shows the table of the reading thread's namespace; /proc/net would follow the main thread of
  // the process instead.
  lan.arp = platform::lan::ArpTable("/proc/thread-self/net/arp");
  lan.clock = &arpClock;
  auto found = pc->Async([&] { return Discover(ctx, lan); });

  // Answers the searches and lets the search end; an assertion that fails
  // in here returns from this function only.
  [&] {
    auto reply = [](const std::string& location) {
      return "HTTP/1.1 200 OK\r\nST: urn:dial-multiscreen-org:service:dial:1\r\nLOCATION: " +
             location + "\r\n\r\n";
    };
    std::vector<std::string> searches;
    for (int i = 0; i < 4; ++i) {
      auto q = (*group)->Receive();
      ASSERT_TRUE(q) << q.error().message();
      EXPECT_EQ(q->from, kPcAddress);
      EXPECT_EQ(q->to, "239.255.255.250");
      searches.push_back(q->bytes);
      // The TV answers every search; .3 names the TV's description as its
      // own, .4 a redirect to it.
      ASSERT_TRUE(from[0]->SendTo(q->from, q->fromPort, reply(tv->Base() + "/dd.xml")));
      // Only the first search is answered by .3 and .4, so the PC receives 4 + 1 + 1 = 6
      // datagrams, the count awaited below.
      if (i == 0) {
        ASSERT_TRUE(from[1]->SendTo(q->from, q->fromPort, reply(tv->Base() + "/dd.xml")));
        ASSERT_TRUE(from[2]->SendTo(q->from, q->fromPort, reply(other->Base() + "/moved")));
      }
    }
    EXPECT_EQ(searches,
              (std::vector<std::string>{mSearch("urn:dial-multiscreen-org:service:dial:1"),
                                        mSearch("urn:schemas-upnp-org:device:MediaRenderer:1"),
                                        mSearch("urn:dial-multiscreen-org:service:dial:1"),
                                        mSearch("urn:schemas-upnp-org:device:MediaRenderer:1")}));
    // The search ends once all six answers have reached the PC's socket.
    const int64_t in = pc->Run([] {
      // Counted inside the PC's namespace. A negative count ends the loop too, and the check for 6
      // then fails instead of spinning forever.
      int64_t n;
      while ((n = testing::UdpDatagramsIn()) >= 0 && n < 6) std::this_thread::yield();
      return n;
    });
    ASSERT_EQ(in, 6);
    // Moved only now, because the deadline could otherwise pass while answers are still on their
    // way.
    searchClock.Advance(3s);

    // The description fetches made .2 and .4 known to the PC; .3 is asked
    // for on the network.
    auto p = (*poke)->Receive();
    ASSERT_TRUE(p) << p.error().message();
    // The location sent by .3 points at .2, so nothing has connected to .3 and its address is
    // still unresolved.
    EXPECT_EQ(p->to, "10.77.0.3");
    arpClock.WaitForSleepers(1);
    arpClock.Advance(100ms);
    // A second datagram here would mean that .2 or .4 had to be asked for as well.
    EXPECT_FALSE((*poke)->Pending());
  }();
  // An ASSERT inside the lambda leaves only the lambda, so the failure is looked up here. Both
  // clocks may stand still at this point, and the search thread uses locals of this test.
  if (HasFatalFailure()) {
    // The search must end before the test does.
    stop.request_stop();
    while (found.wait_for(0s) != std::future_status::ready) arpClock.Advance(100ms);
    return;
  }

  auto devices = found.get();
  ASSERT_TRUE(devices) << devices.error().message();
  auto row = [](const Device& d) {
    return d.IP + " " + d.MAC + " " + d.Name + "|" + d.Manufacturer + "|" + d.Model;
  };
  std::vector<std::string> rows;
  for (const Device& d : *devices) rows.push_back(row(d));
  // .3 has no name because the host in its location is not its own IP, and .4 because its redirect
  // is not followed; both fall back to the IP.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "10.77.0.2 02:00:00:00:77:02 Living Room TV|LG Electronics|OLED55",
                      "10.77.0.3 02:00:00:00:77:02 10.77.0.3||",
                      "10.77.0.4 02:00:00:00:77:02 10.77.0.4||"}));
  std::lock_guard lock(mu);
  // The two fetches run at the same time and may be recorded in either order; sorted, '.' comes
  // before 't'.
  std::sort(asked.begin(), asked.end());
  // A single entry for the TV shows that neither the answer of .3 nor the redirect of .4 led to
  // another fetch.
  EXPECT_EQ(asked,
            (std::vector<std::string>{".4 /moved from 10.77.0.1", "tv /dd.xml from 10.77.0.1"}));
}

}  // namespace
}  // namespace velmorant::tvdetect

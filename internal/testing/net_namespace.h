// Network namespaces for tests of code that talks to a real network: a PC
// and a peer joined by veth links, with real ARP, broadcast and multicast.
// Each namespace is anonymous and held only by a descriptor of this object
// (and by the sockets made in it), so the kernel removes it, links and all,
// when the test ends, however it ends; nothing is made in the host's own
// network. Making one needs CAP_SYS_ADMIN; where the kernel refuses, Create
// fails with the reason and `NamespacesRefused` tells the test to skip.
//
//   auto pc = testing::NetNamespace::Create();
//   if (!pc && testing::NamespacesRefused(pc.error())) GTEST_SKIP() << pc.error().message();
//   auto tv = testing::NetNamespace::Create();
//   ASSERT_TRUE(testing::Connect(**pc, {"lan0", "10.77.0.1/24"}, **tv, {"lan0", "10.77.0.2/24"}));
//   auto nets = (*pc)->Run([] { return lan::Networks(); });  // sees lan0
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::testing {

// Whether Create failed because this machine does not allow network
// namespaces (no privilege, a kernel without them, a seccomp filter), or
// because iproute2's `ip` is not there.
bool NamespacesRefused(const Error& err);

class NetNamespace {
 public:
  // A new namespace with its loopback up. Fails with "network namespaces are
  // refused: unshare(CLONE_NEWNET): <reason>" or with the `ip` failure.
  static Result<std::unique_ptr<NetNamespace>> Create();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // Runs `fn` on a new thread inside the namespace. Sockets it makes belong
  // to the namespace for good, whichever thread uses them later; threads it
  // starts are inside too. Files under /proc/thread-self/net are this
  // namespace's (/proc/net is the main thread's).
  template <class F>
  auto Async(F fn) const -> std::future<std::invoke_result_t<F&>> {
    return std::async(std::launch::async, [fd = fd_, fn = std::move(fn)]() mutable {
      enter(fd);
      return fn();
    });
  }
  template <class F>
  auto Run(F fn) const {
    return Async(std::move(fn)).get();
  }

  // Runs `ip <args>` inside (iproute2). Fails with the command line and its
  // exit status.
  Status Ip(std::vector<std::string> args) const;
  // Runs the `ip` commands inside, in order, by one program; stops at the
  // first that fails.
  Status IpBatch(const std::vector<std::vector<std::string>>& commands) const;
  // A path naming the namespace, for `ip ... netns <path>`.
  std::string Path() const;

 private:
  explicit NetNamespace(int fd) : fd_(fd) {}
  // Moves the calling thread into the namespace `fd`; throws when the
  // kernel refuses, which a test reports as a failure.
  static void enter(int fd);
  int fd_;
};

// One end of a veth link: its interface name, address with prefix length,
// and hardware address (the kernel's random one when empty).
struct VethEnd {
  std::string iface;
  std::string cidr;
  std::string mac;
};

// Joins `a` and `b` with a veth pair whose ends are configured and up.
Status Connect(const NetNamespace& a, const VethEnd& aEnd, const NetNamespace& b,
               const VethEnd& bEnd);

// A UDP socket bound to `address` ("0.0.0.0": every address) and `port` (0:
// a free one) in the namespace of the thread that opens it, which tells
// each datagram's sender and the address it was sent to.
class UdpListener {
 public:
  static Result<std::unique_ptr<UdpListener>> Open(const std::string& address, uint16_t port);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Joins the multicast `group` on the interface that holds `local`.
  Status Join(const std::string& group, const std::string& local);
  Status SendTo(const std::string& ip, uint16_t port, const std::string& bytes);
  uint16_t Port() const;

  struct Datagram {
    std::string from;
    uint16_t fromPort = 0;
    std::string to;  // the destination address of the packet
    std::string bytes;
  };
  // Blocks until the next datagram arrives.
  Result<Datagram> Receive();
  // Whether a datagram is waiting now.
  bool Pending() const;

 private:
  explicit UdpListener(int fd) : fd_(fd) {}
  int fd_;
};

// The "Udp: InDatagrams" counter of /proc/thread-self/net/snmp: the UDP
// datagrams delivered to sockets of the calling thread's namespace. Call it
// inside NetNamespace::Run; -1 when unreadable.
int64_t UdpDatagramsIn();

// A fixture: `pc` and `peer`, each a namespace of its own, joined by a veth
// link "lan0" (kPcAddress/24 and kPeerAddress/24, the peer's end with
// kPeerMAC). Skips, with the reason, where namespaces are refused.
class PeerNetworkTest : public ::testing::Test {
 protected:
  static constexpr const char* kPcAddress = "10.77.0.1";
  static constexpr const char* kPeerAddress = "10.77.0.2";
  static constexpr const char* kPeerMAC = "02:00:00:00:77:02";
  void SetUp() override;
  std::unique_ptr<NetNamespace> pc, peer;
};

}  // namespace velmorant::testing

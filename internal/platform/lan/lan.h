// The local network as the TV features need it: the kernel's ARP table
// (/proc/net/arp), the IPv4 networks of the interfaces (getifaddrs), and UDP
// datagrams to a host, a broadcast or a multicast group. Addresses are
// dotted IPv4 texts; every port and the table's path are parameters, so
// tests use loopback.
//
//   lan::ArpTable arp;  // /proc/net/arp
//   auto mac = arp.Resolve("192.168.1.20", clock);  // asks the host first on a miss
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant {
class Clock;
class Context;
}  // namespace velmorant

namespace velmorant::platform::lan {

using MAC = std::array<uint8_t, 6>;

// A complete entry's hardware address per IPv4 address in the text of
// /proc/net/arp (flag 0x2 set; the header line and other lines skipped).
// Pure.
std::vector<std::pair<std::string, MAC>> parseArp(std::string_view text);

class ArpTable {
 public:
  ArpTable() = default;  // /proc/net/arp, poking port 9
  explicit ArpTable(std::string path, uint16_t pokePort = 9)
      : path_(std::move(path)), pokePort_(pokePort) {}
  // The hardware address of `ip` from the table. On a miss one UDP datagram
  // goes to `ip` on the poke port (the kernel then asks the network), and
  // the table is read again every 100 ms for 1 s on `clock`. Fails with "no
  // ARP entry" (or the table's read error).
  Result<MAC> Resolve(const std::string& ip, const Clock& clock) const;

 private:
  std::string path_ = "/proc/net/arp";
  uint16_t pokePort_ = 9;
};

// One IPv4 network of an interface.
struct Network {
  std::string iface;
  std::string address, netmask;  // dotted texts
  bool up = false, broadcast = false, loopback = false;
};
// Every IPv4 network of every interface (getifaddrs); fails with the
// system's error.
Result<std::vector<Network>> Networks();

// `address` with every host bit of `netmask` set. Pure; "" for a bad text.
std::string directedBroadcast(const std::string& address, const std::string& netmask);

// The socket address of an IPv4 address in dotted form and a port. Fails
// with "bad IPv4 <ip>".
Result<sockaddr_in> IPv4SockAddr(const std::string& ip, uint16_t port);
// The dotted form of an IPv4 address.
std::string IPv4Text(const in_addr& a);
// The dotted form of the IPv4 address written in `text`, dotted
// ("192.168.1.20") or IPv4-mapped IPv6 ("::ffff:192.168.1.20"); nullopt for
// any other text (no spaces are trimmed). Pure.
std::optional<std::string> CanonicalIPv4(const std::string& text);

// Sends one datagram from a fresh socket (broadcast allowed) and closes it.
// Fails with the system's error ("sendto 255.255.255.255:9: Network is
// unreachable").
Status SendTo(const std::string& ip, uint16_t port, std::string_view bytes);

// A UDP socket on any local address and port, for a search whose answers
// come back to it.
class UdpSocket {
 public:
  static Result<std::unique_ptr<UdpSocket>> Open();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  Status SendTo(const std::string& ip, uint16_t port, std::string_view bytes);
  // The local port it is bound to.
  uint16_t Port() const;
  // The next datagram (at most `max` bytes; a longer one is cut) and its
  // sender's IPv4 text, or nothing once `ctx` ends, or once `deadline` (on
  // the context's clock) has passed and no datagram is waiting. Blocks in
  // slices of at most 100 ms.
  struct Datagram {
    std::string from;
    uint16_t fromPort = 0;
    std::string bytes;
  };
  std::optional<Datagram> Receive(const Context& ctx,
                                  std::chrono::steady_clock::time_point deadline, size_t max);

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmorant::platform::lan

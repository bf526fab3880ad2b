/*
 * Works with IPv4 neighbours on the local network: reads the kernel's ARP table, lists interface
 * addresses, and sends and receives UDP datagrams. An ARP lookup ties most of it together: it
 * parses the table, sends a datagram through the free SendTo when the address is absent, then
 * parses the table again until an entry shows up. Both the free SendTo and UdpSocket go through
 * sendOn; the first opens a socket for one datagram, the second owns its descriptor until
 * destruction. System call failures mostly come back as errors with the errno text, while
 * unparsable text gives an empty value.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/platform/lan/lan.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::platform::lan {
namespace {

// Accepts exactly six two-digit hex pairs with colons between them, in either letter case. The
// length check comes before any indexing: 17 is 6 * 2 digits plus 5 colons, so the highest index
// read, 5 * 3 + 1 = 16, exists. For "a4", v goes 10, then 10 * 16 + 4 = 164, which is 0xa4.
std::optional<MAC> parseMAC(std::string_view s) {
  MAC out{};
  if (s.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    unsigned v = 0;
    for (size_t k = 0; k < 2; ++k) {
      char c = s[i * 3 + k];
      // The cast matters because isxdigit is undefined for negative values, and a plain char may
      // be signed.
      int d = std::isxdigit(static_cast<unsigned char>(c))
                  ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                 : (std::tolower(c) - 'a' + 10))
                  : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + unsigned(d);
    }
    if (i < 5 && s[i * 3 + 2] != ':') return std::nullopt;
    out[i] = uint8_t(v);
  }
  return out;
}

// The address is parsed before anything is sent, so a bad one never reaches the socket. The
// descriptor stays the caller's, on failure too.
Status sendOn(int fd, const std::string& ip, uint16_t port, std::string_view bytes) {
  auto a = IPv4SockAddr(ip, port);
  if (!a) return Fail(a.error());
  if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*a),
             sizeof(*a)) < 0)
    return Fail(Errorf("sendto {}:{}: {}", ip, port, std::strerror(errno)));
  return Ok();
}

std::string text(const sockaddr* sa) {
  // The family has to be checked before the cast below, since only AF_INET addresses have the
  // sockaddr_in layout. Null is allowed because an interface may come without an address or
  // netmask.
  if (sa == nullptr || sa->sa_family != AF_INET) return "";
  return IPv4Text(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
}

}  // namespace

Result<sockaddr_in> IPv4SockAddr(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton returns 0 for malformed text and sets no errno then, so the message quotes the text
  // instead.
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return Fail(Errorf("bad IPv4 {}", ip));
  return a;
}

std::string IPv4Text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

std::optional<std::string> CanonicalIPv4(const std::string& text) {
  // The C parser reads up to the first NUL: "1.2.3.4\0junk" is not an address.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) return IPv4Text(a);
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
    // A mapped address holds the IPv4 one in the last 4 of its 16 bytes, already in network order,
    // so the bytes are copied without swapping.
    std::memcpy(&a, &a6.s6_addr[12], sizeof a);
    return IPv4Text(a);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, MAC>> parseArp(std::string_view table) {
  // "IP address  HW type  Flags  HW address  Mask  Device"
  std::vector<std::pair<std::string, MAC>> out;
  std::istringstream in{std::string(table)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string ip, type, flags, hw;
    if (!(f >> ip >> type >> flags >> hw)) continue;
    unsigned long fl = 0;
    try {
      // Base 16 also takes the "0x" prefix. In the header line the third word is "HW", which is no
      // number and throws.
      fl = std::stoul(flags, nullptr, 16);
    } catch (...) {
      continue;  // the header line
    }
    // Bit 0x2 marks a completed entry. Flags 0x6 pass (0x6 & 0x2 = 0x2); 0x0 is a host that has
    // not answered, whose address column is all zeros.
    if ((fl & 0x2) == 0) continue;
    if (auto mac = parseMAC(hw)) out.emplace_back(ip, *mac);
  }
  return out;
}

// Returns at once when the table has the address. Otherwise it blocks for up to ten sleeps of 100
// ms on `clock`, one second in all, reading the table after each. Entries are compared as text, so
// `ip` must be spelled as the kernel prints it.
Result<MAC> ArpTable::Resolve(const std::string& ip, const Clock& clock) const {
  // Two kinds of failure are kept apart: a failed Result means the table could not be read and
  // ends the lookup, while an empty optional means there is no entry yet and the wait goes on.
  auto lookup = [&]() -> Result<std::optional<MAC>> {
    std::ifstream f(path_);
    if (!f) return Fail(Errorf("read {}: {}", path_, std::strerror(errno)));
    std::stringstream s;
    s << f.rdbuf();
    for (auto& [entry, mac] : parseArp(s.str()))
      if (entry == ip) return std::optional<MAC>(mac);
    return std::optional<MAC>();
  };
  auto first = lookup();
  if (!first) return Fail(first.error());
  if (*first) return **first;
  // Any datagram makes the kernel resolve the address; its answer lands in
  // the table.
  (void)SendTo(ip, pokePort_, std::string_view("\0", 1));
  // SleepFor takes a stop token; nothing ever requests a stop on this one, so the caller cannot
  // cut the wait short.
  std::stop_source never;
  for (int i = 0; i < 10; ++i) {
    clock.SleepFor(never.get_token(), std::chrono::milliseconds(100));
    auto again = lookup();
    if (!again) return Fail(again.error());
    if (*again) return **again;
  }
  return Fail(Error("no ARP entry"));
}

Result<std::vector<Network>> Networks() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Fail(Errorf("getifaddrs: {}", std::strerror(errno)));
  std::vector<Network> out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Entries of other families, and those without an address, are passed over. An interface with
    // two IPv4 addresses gives two rows.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    Network n;
    n.iface = i->ifa_name ? i->ifa_name : "";
    n.address = text(i->ifa_addr);
    n.netmask = text(i->ifa_netmask);
    n.up = (i->ifa_flags & IFF_UP) != 0;
    n.broadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
    n.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(n));
  }
  freeifaddrs(list);
  return out;
}

std::string directedBroadcast(const std::string& address, const std::string& netmask) {
  in_addr a{}, m{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || inet_pton(AF_INET, netmask.c_str(), &m) != 1)
    return "";
  in_addr b{};
  b.s_addr = a.s_addr | ~m.s_addr;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &b, buf, sizeof(buf));
  return buf;
}

Status SendTo(const std::string& ip, uint16_t port, std::string_view bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  int on = 1;
  // Without this option Linux refuses to send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  Status st = sendOn(fd, ip, port, bytes);
  close(fd);
  return st;
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Open() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  // Port 0 and the zero address let the kernel pick a free port and listen on all interfaces;
  // Port() tells which one it chose.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    // The message is built before close, which may overwrite errno.
    Error e = Errorf("bind: {}", std::strerror(errno));
    close(fd);
    return Fail(e);
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() { close(fd_); }

uint16_t UdpSocket::Port() const {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Status UdpSocket::SendTo(const std::string& ip, uint16_t port, std::string_view bytes) {
  return sendOn(fd_, ip, port, bytes);
}

// Waits in slices of at most 100 ms, so that a cancelled context or a passed deadline is noticed
// while no datagram comes. The deadline is measured on the context's clock, but poll sleeps in
// real time. Cancellation, deadline and socket errors all give nullopt.
std::optional<UdpSocket::Datagram> UdpSocket::Receive(
    const Context& ctx, std::chrono::steady_clock::time_point deadline, size_t max) {
  std::string buf(max, '\0');
  while (!ctx.Done()) {
    // Taken before the poll, so a late call still polls once with a zero timeout and can deliver a
    // datagram that is already queued.
    const bool late = ctx.clock().Steady() >= deadline;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, late ? 0 : 100);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) {
      if (late) return std::nullopt;
      continue;
    }
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    // A datagram longer than the buffer is cut to `max` bytes and its rest is discarded by the
    // kernel, not kept for the next call.
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return Datagram{text(reinterpret_cast<sockaddr*>(&from)), ntohs(from.sin_port),
                    buf.substr(0, size_t(n))};
  }
  return std::nullopt;
}

}  // namespace velmorant::platform::lan

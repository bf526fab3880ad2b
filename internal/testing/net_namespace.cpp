/*
 * Builds isolated networks for tests out of kernel namespaces, the ip program and plain UDP
 * sockets. Create leaves a namespace held by a descriptor; work then enters it on a short-lived
 * thread through Run or Async, so the test's own threads never move. IpBatch uses the same way in
 * to start ip, and Connect uses it to configure the two ends of a link. A socket stays in the
 * namespace where it was opened, so a UdpListener opened inside Run can be used from outside
 * afterwards.
 */
#include "internal/testing/net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal/platform/lan/lan.h"
#include "internal/testing/child.h"

namespace velmorant::testing {
namespace {

constexpr std::string_view kRefused = "network namespaces are refused: ";

// iproute2's program: /usr/sbin with a merged /usr, else /sbin.
std::string ipProgram() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

}  // namespace

// The test is on the message text: Create puts kRefused only on the unshare failure, so a failure
// to open the namespace file does not carry that prefix.
bool NamespacesRefused(const Error& err) {
  return err.message().starts_with(kRefused) || ToolAbsent(err);
}

Result<std::unique_ptr<NetNamespace>> NetNamespace::Create() {
  if (ipProgram().empty()) return Fail(Error("ip is not installed"));
  // A thread of its own enters the new namespace and leaves it a descriptor;
  // the test's own threads stay where they are.
  auto made =
      std::async(std::launch::async, []() -> Result<int> {
        if (unshare(CLONE_NEWNET) != 0)
          return Fail(Errorf("{}unshare(CLONE_NEWNET): {}", kRefused, std::strerror(errno)));
        // unshare moved only this thread, so the path must go through thread-self; /proc/self
        // would name the main thread's namespace. The open descriptor keeps the namespace alive
        // once the thread has ended.
        int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(Errorf("open /proc/thread-self/ns/net: {}", std::strerror(errno)));
        return fd;
      }).get();
  if (!made) return Fail(made.error());
  // The object owns the descriptor from here on, so a failing ip command below still closes it.
  std::unique_ptr<NetNamespace> ns(new NetNamespace(*made));
  // A new network namespace starts with its loopback down.
  if (Status st = ns->Ip({"link", "set", "lo", "up"}); !st) return Fail(st.error());
  return ns;
}

NetNamespace::~NetNamespace() { close(fd_); }

// Nothing moves the thread back, so this is only for threads that end with their task. The
// exception travels through the future and comes out of get().
void NetNamespace::enter(int fd) {
  if (setns(fd, CLONE_NEWNET) != 0)
    throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
}

std::string NetNamespace::Path() const {
  // Uses the real process id because another program resolves the path, and /proc/self would mean
  // that program. It is valid only while this object is alive.
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

Status NetNamespace::Ip(std::vector<std::string> args) const { return IpBatch({std::move(args)}); }

Status NetNamespace::IpBatch(const std::vector<std::vector<std::string>>& commands) const {
  const std::string program = ipProgram();
  if (program.empty()) return Fail(Error("ip is not installed"));
  // One program for all the commands, which it reads from a pipe that it
  // inherits; each start costs more than the commands.
  std::string batch, shown;
  for (const auto& command : commands) {
    std::string line;
    // Words are joined by single spaces without quoting, so {"link", "set", "lo", "up"} becomes
    // "link set lo up" and no argument may contain a space.
    for (const auto& a : command) line += (line.empty() ? "" : " ") + a;
    batch += line + "\n";
    shown += (shown.empty() ? "ip " : "; ip ") + line;
  }
  // Only the read end passes to the program (and to any other started
  // meanwhile), so the program sees the end of the batch.
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0 || fcntl(p[0], F_SETFD, 0) != 0)
    return Fail(Errorf("pipe: {}", std::strerror(errno)));
  const bool written = write(p[1], batch.data(), batch.size()) == ssize_t(batch.size());
  // Must be closed before the program is waited for: with a write end still open, ip would wait
  // for more commands and waitpid would not return.
  close(p[1]);
  if (!written) {
    close(p[0]);
    return Fail(Error("pipe: batch too long"));
  }
  const std::vector<std::string> args = {program, "-batch",
                                         "/proc/self/fd/" + std::to_string(p[0])};
  // Started from a thread inside, the program runs in this namespace.
  Status st = Run([&]() -> Status {
    auto pid = detail::spawn(args, -1, -1);
    if (!pid) return Fail(pid.error());
    int status = 0;
    if (waitpid(*pid, &status, 0) != *pid) return Fail(Errorf("{}: waitpid failed", shown));
    // The exit status has a meaning only after a normal exit; a program killed by a signal is
    // reported as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Fail(
          Errorf("{}: exit status {}", shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return Ok();
  });
  // The program opens the batch by this descriptor's number, so it stays open until the program
  // has ended.
  close(p[0]);
  return st;
}

Status Connect(const NetNamespace& a, const VethEnd& aEnd, const NetNamespace& b,
               const VethEnd& bEnd) {
  // Both ends are made in `a`, then one moves to `b` (under a passing name,
  // as both ends may have the same): the pair never exists in any other
  // namespace.
  const std::string moving = "vm-veth-moving";
  std::vector<std::string> add = {"link", "add", aEnd.iface};
  // Position decides whose address it is: before "type" it belongs to the first end, after "peer
  // name" to the moving one.
  if (!aEnd.mac.empty()) add.insert(add.end(), {"address", aEnd.mac});
  add.insert(add.end(), {"type", "veth", "peer", "name", moving});
  if (!bEnd.mac.empty()) add.insert(add.end(), {"address", bEnd.mac});
  if (Status st = a.IpBatch({add,
                             {"link", "set", moving, "netns", b.Path()},
                             {"addr", "add", aEnd.cidr, "dev", aEnd.iface},
                             {"link", "set", aEnd.iface, "up"}});
      !st)
    return st;
  // The rename comes first because the next commands use the final name. The address is set here
  // rather than in `a`, since an interface loses its addresses when it changes namespace.
  return b.IpBatch({{"link", "set", moving, "name", bEnd.iface},
                    {"addr", "add", bEnd.cidr, "dev", bEnd.iface},
                    {"link", "set", bEnd.iface, "up"}});
}

Result<std::unique_ptr<UdpListener>> UdpListener::Open(const std::string& address, uint16_t port) {
  auto a = platform::lan::IPv4SockAddr(address, port);
  if (!a) return Fail(a.error());
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  std::unique_ptr<UdpListener> l(new UdpListener(fd));
  int on = 1;
  // Both options are set before bind, so the address can be shared and no datagram arrives without
  // its destination recorded.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof(*a)) != 0)
    return Fail(Errorf("bind {}:{}: {}", address, port, std::strerror(errno)));
  return l;
}

UdpListener::~UdpListener() { close(fd_); }

Status UdpListener::Join(const std::string& group, const std::string& local) {
  ip_mreq m{};
  // inet_pton returns 1 only for a valid address, so malformed text is caught here rather than
  // joining a wrong group.
  if (inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, local.c_str(), &m.imr_interface) != 1)
    return Fail(Errorf("bad IPv4 {} or {}", group, local));
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0)
    return Fail(Errorf("join {}: {}", group, std::strerror(errno)));
  return Ok();
}

Status UdpListener::SendTo(const std::string& ip, uint16_t port, const std::string& bytes) {
  auto a = platform::lan::IPv4SockAddr(ip, port);
  if (!a) return Fail(a.error());
  if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*a),
             sizeof(*a)) < 0)
    return Fail(Errorf("sendto {}:{}: {}", ip, port, std::strerror(errno)));
  return Ok();
}

// Asks the kernel, since a listener opened with port 0 learns its number only from bind; 0 means
// the query failed.
uint16_t UdpListener::Port() const {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Result<UdpListener::Datagram> UdpListener::Receive() {
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
  std::string buf(65536, '\0');
  sockaddr_in from{};
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  // A signal that interrupts the wait is no error; the call is repeated.
  do {
    n = recvmsg(fd_, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Errorf("recvmsg: {}", std::strerror(errno)));
  // An empty datagram gives n = 0 and is a success with empty bytes.
  Datagram d{platform::lan::IPv4Text(from.sin_addr), ntohs(from.sin_port), "",
             buf.substr(0, size_t(n))};
  // Takes the destination from the packet's header, so a broadcast or multicast packet shows that
  // address, not the interface's own. Without the control message, `to` stays empty.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      d.to = platform::lan::IPv4Text(reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr);
  return d;
}

bool UdpListener::Pending() const {
  // The zero timeout makes poll return at once.
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

int64_t UdpDatagramsIn() {
  // Two "Udp:" lines: the names, then the values.
  std::ifstream f("/proc/thread-self/net/snmp");
  std::string names, values, line;
  while (std::getline(f, line)) {
    // The colon keeps the "UdpLite:" lines out.
    if (!line.starts_with("Udp: ")) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  // Both lines are read in step, so a name meets the value in its own column: "Udp: InDatagrams
  // NoPorts" over "Udp: 12 3" gives 12.
  while (n >> name && v >> value)
    if (name == "InDatagrams") return std::stoll(value);
  return -1;
}

void PeerNetworkTest::SetUp() {
  for (std::unique_ptr<NetNamespace>* ns : {&pc, &peer}) {
    auto made = NetNamespace::Create();
    // Only a refusal skips; any other error falls through to the assertion and fails the test.
    if (!made && NamespacesRefused(made.error())) GTEST_SKIP() << made.error().message();
    ASSERT_TRUE(made) << made.error().message();
    *ns = std::move(*made);
  }
  // Both ends can be called lan0 because they live in different namespaces. The PC's hardware
  // address is left to the kernel, while the peer's is fixed so that tests can expect it.
  Status st = Connect(*pc, {"lan0", std::string(kPcAddress) + "/24", ""}, *peer,
                      {"lan0", std::string(kPeerAddress) + "/24", kPeerMAC});
  ASSERT_TRUE(st) << st.error().message();
}

}  // namespace velmorant::testing

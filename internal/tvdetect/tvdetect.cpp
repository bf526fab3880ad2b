/*
 * Sends SSDP searches over one UDP socket, gathers the replies until a fixed deadline, then asks
 * each host that replied for its UPnP description and its ARP entry. Discover drives the rest:
 * mSearch builds the datagrams, header takes the LOCATION out of a reply, and fetchDescription and
 * ResolveMAC fill one Device per host on a pool of workers. The workers append to one vector under
 * a mutex. A failed description or MAC look-up does not remove the host from the list.
 */
#include "internal/tvdetect/tvdetect.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>

#include "internal/logging/log.h"
#include "internal/platform/http/http.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"
#include "internal/wol/wol.h"

namespace velmorant::tvdetect {
namespace {

constexpr std::string_view kTargets[] = {"urn:dial-multiscreen-org:service:dial:1",
                                         "urn:schemas-upnp-org:device:MediaRenderer:1"};
// Longer than the MX of 2 s that mSearch sends, so a device that uses that whole delay can still
// answer within the window.
constexpr auto kCollect = std::chrono::seconds(3);

std::string trim(std::string_view s) { return strutil::TrimSpace(s); }
bool equalFold(std::string_view a, std::string_view b) { return strutil::EqualFold(a, b); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const Device& d) {
  j = nlohmann::ordered_json{{"ip", d.IP},
                             {"mac", d.MAC},
                             {"name", d.Name},
                             {"manufacturer", d.Manufacturer},
                             {"model", d.Model}};
}

void to_json(nlohmann::ordered_json& j, const TVStatus& s) {
  j = nlohmann::ordered_json{{"online", s.Online}, {"mac", s.MAC}, {"error", s.Error}};
}

std::optional<std::string> parseIPv4(std::string_view text) {
  return platform::lan::CanonicalIPv4(trim(text));
}

Result<std::string> ResolveMAC(std::string_view text, const Lan& lan) {
  auto ip = parseIPv4(text);
  if (!ip) return Fail(Errorf("неверный IP {}", strutil::Quote(text)));
  auto mac = lan.arp.Resolve(*ip, lan.clock ? *lan.clock : SystemClock());
  if (!mac) return Fail(Errorf("{} не отвечает (ARP: {})", trim(text), mac.error().message()));
  return wol::FormatMAC(*mac);
}

std::string mSearch(std::string_view st) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
         "2\r\nST: " +
         std::string(st) + "\r\n\r\n";
}

// Goes line by line and returns the first match. The status line has no colon and is skipped; the
// split is at the first colon, so the colons inside a URL stay in the value.
std::string header(std::string_view reply, std::string_view name) {
  while (!reply.empty()) {
    size_t end = reply.find("\r\n");
    std::string_view line = reply.substr(0, end);
    // A last line without CRLF empties the view and ends the loop; npos + 2 would wrap to 1 and
    // read on from the second character.
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equalFold(trim(line.substr(0, colon)), name)) return trim(line.substr(colon + 1));
  }
  return "";
}

std::string httpHost(std::string_view url) {
  if (url.size() < 7 || !equalFold(url.substr(0, 7), "http://")) return "";
  std::string_view rest = url.substr(7);
  // Cut before looking for '@', so that an '@' in the path is not taken for the end of a user
  // name.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    // For "[::1]:80" the bracket closes at 4, so 3 characters from 1 give "::1"; without a closing
    // bracket the rest is taken.
    return std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

void fetchDescription(const Context& ctx, const std::string& location, const std::string& ip,
                      Device& d) {
  // httpHost gives "" for anything but http, which an empty ip would equal, hence the second test.
  // The comparison is of text, so a host name that resolves to ip is refused.
  if (httpHost(location) != ip || ip.empty()) return;
  // Redirects are not followed: the host check above holds only for the
  // address that was checked.
  static const http::Client client(
      {.timeout = std::chrono::seconds(2), .maxBody = 256u << 10, .maxRedirects = 0});
  auto res = client.Do(ctx, http::Request::Get(location));
  if (!res) return;
  pugi::xml_document doc;
  if (!doc.load_buffer(res->body.data(), res->body.size())) return;
  pugi::xml_node dev = doc.document_element().child("device");
  d.Name = trim(dev.child_value("friendlyName"));
  d.Manufacturer = trim(dev.child_value("manufacturer"));
  d.Model = trim(dev.child_value("modelName"));
}

Result<std::vector<Device>> Discover(const Context& ctx, const Lan& lan) {
  auto sock = platform::lan::UdpSocket::Open();
  if (!sock) return Fail(sock.error());
  // The four datagrams go back to back, so the deadline 3 s after the last
  // is taken before the first.
  const auto deadline = ctx.clock().Steady() + kCollect;
  for (int round = 0; round < 2; ++round)
    for (std::string_view st : kTargets)
      (void)(*sock)->SendTo(lan.ssdpAddress, lan.ssdpPort,
                            mSearch(st));                  // a lost search is retried
  std::vector<std::pair<std::string, std::string>> hosts;  // ip, location; first reply wins
  std::set<std::string> seen, dropped;
  while (auto reply = (*sock)->Receive(ctx, deadline, 4096)) {
    // Tested before the limit, so a repeated reply from a listed host is not counted as dropped.
    if (seen.count(reply->from)) continue;
    if (hosts.size() >= kMostHosts) {
      dropped.insert(reply->from);
      continue;
    }
    seen.insert(reply->from);
    // A reply without LOCATION is kept with "", which fetchDescription turns away, so the host is
    // listed under its IP.
    hosts.emplace_back(reply->from, header(reply->bytes, "LOCATION"));
  }
  if (!dropped.empty())
    logging::Warn("ssdp answers dropped past the host limit",
                  {{"limit", int64_t(kMostHosts)}, {"dropped", int64_t(dropped.size())}});
  std::mutex mu;
  std::vector<Device> out;
  (void)util::ParallelFor(ctx, hosts.size(), kFetchers, [&](size_t i) {
    const auto& [ip, location] = hosts[i];
    Device d;
    d.IP = ip;
    fetchDescription(ctx, location, ip, d);
    if (auto mac = ResolveMAC(ip, lan)) d.MAC = *mac;
    if (d.Name.empty()) d.Name = ip;
    std::lock_guard lock(mu);
    out.push_back(std::move(d));
  });  // a context that ended lists the hosts asked so far
  // The workers finish in any order. Compared as text, an address ending in .10 comes before its
  // neighbour ending in .9.
  std::sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.IP < b.IP; });
  return out;
}

}  // namespace velmorant::tvdetect

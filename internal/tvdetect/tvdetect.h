// Package tvdetect: TVs on the local network. SSDP discovery of DIAL and
// media-renderer devices, named from their UPnP descriptions, and the MAC
// address of an IPv4 host from the ARP table.
//
//   auto mac = tvdetect::ResolveMAC("192.168.1.20");     // "A4:5E:60:C1:02:FF"
//   auto tvs = tvdetect::Discover(ctx);                  // about 3 s
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/lan/lan.h"
#include "internal/util/error.h"

namespace velmorant {
class Clock;
class Context;
}  // namespace velmorant

namespace velmorant::tvdetect {

// One TV that answered a search.
struct Device {
  std::string IP;            // "ip"
  std::string MAC;           // "mac": upper-case colon form, "" when ARP failed
  std::string Name;          // "name": the description's friendly name, else the IP
  std::string Manufacturer;  // "manufacturer"
  std::string Model;         // "model"
};
void to_json(nlohmann::ordered_json& j, const Device& d);

// The answer of CheckTV.
struct TVStatus {
  bool Online = false;  // "online"
  std::string MAC;      // "mac"
  std::string Error;    // "error": "" when online
};
void to_json(nlohmann::ordered_json& j, const TVStatus& s);

// Where the network is reached: the ARP table, the SSDP group and port, and
// the clock of the ARP wait (null: the system clock). Tests point them at
// loopback.
struct Lan {
  platform::lan::ArpTable arp;
  std::string ssdpAddress = "239.255.255.250";
  uint16_t ssdpPort = 1900;
  const Clock* clock = nullptr;
};

// The IPv4 address of `text` (white space trimmed; an IPv4-mapped IPv6
// address counts), or nothing. Pure.
std::optional<std::string> parseIPv4(std::string_view text);

// The MAC of the host `ip` in upper-case colon form. Fails with "неверный IP
// %q" or "<ip> не отвечает (ARP: <cause>)". Blocks up to about 1 s.
Result<std::string> ResolveMAC(std::string_view ip, const Lan& lan = {});

// The most hosts one search lists, and how many are asked for their
// description and MAC at once.
inline constexpr size_t kMostHosts = 256;
inline constexpr size_t kFetchers = 16;

// Searches the network for about 3 s and lists every host that answered,
// sorted by IP text, each with its description and MAC (fetched by
// kFetchers threads). Answers from more than kMostHosts addresses are
// dropped (logged once with their count). An empty list when nobody
// answered; fails only when the socket cannot be opened.
Result<std::vector<Device>> Discover(const Context& ctx, const Lan& lan = {});

// The search datagram for the target `st`. Pure.
std::string mSearch(std::string_view st);
// The trimmed value of the header `name` (case-insensitive) in an SSDP
// reply, "" when absent. Pure.
std::string header(std::string_view reply, std::string_view name);
// The host of an "http://" address (without user and port), or "" when the
// address is not http. Pure.
std::string httpHost(std::string_view url);
// Reads the description at `location` into the device's name, maker and
// model, only when it is http and its host is `ip`. No redirect is
// followed; 2 s at most; 256 KiB at most.
void fetchDescription(const Context& ctx, const std::string& location, const std::string& ip,
                      Device& d);

}  // namespace velmorant::tvdetect

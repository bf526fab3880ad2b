// Package wol: MAC address texts and the Wake-on-LAN magic packet, sent to
// the limited broadcast and to the directed broadcast of every network of
// this PC.
//
//   auto mac = wol::ParseMAC("aa-bb-cc-dd-ee-ff");
//   if (Status st = wol::Send("AA:BB:CC:DD:EE:FF"); !st) show(st.error());
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/lan/lan.h"
#include "internal/util/error.h"

namespace velmorant {
class Clock;
}

namespace velmorant::wol {

using MAC = platform::lan::MAC;

// The six bytes of a MAC text: pairs of hex digits joined by ":" or "-", or
// groups of four joined by "."; 8- and 20-byte addresses parse but are
// refused. Fails with "неверный MAC %q: invalid MAC address" or "MAC %q:
// нужен 6-байтовый адрес". Pure.
Result<MAC> ParseMAC(std::string_view text);
// "AA:BB:CC:DD:EE:FF" (the stored form), or lower-case. Pure.
std::string FormatMAC(const MAC& mac, bool upper = true);

// Six 0xFF bytes, then the address sixteen times (102 bytes). Pure.
std::string magicPacket(const MAC& mac);
// "255.255.255.255", then the directed broadcast of every network that is
// up, can broadcast and is not a loopback, each once. Pure.
std::vector<std::string> wakeTargets(const std::vector<platform::lan::Network>& networks);

struct SendOptions {
  std::function<Result<std::vector<platform::lan::Network>>()> networks = platform::lan::Networks;
  std::function<Status(const std::string& ip, uint16_t port, std::string_view bytes)> send =
      platform::lan::SendTo;
  uint16_t port = 9;
  const Clock* clock = nullptr;  // the pauses between passes; null: the system clock
};

// Three passes over the targets, 200 ms apart, one packet per target each.
// With at least one packet out: INFO "wol sent" {mac, targets, packets} and
// success; else "WoL не отправлен: <last error>" ("WoL не отправлен: нет
// сетевых интерфейсов" without any error). A MAC text error comes first.
Status Send(std::string_view mac, const SendOptions& opts = {});

}  // namespace velmorant::wol

/*
 * Wakes a machine over the network by broadcasting a Wake-on-LAN magic packet. The address text is
 * parsed and checked first, then the payload and the list of broadcast targets are built once and
 * reused for three passes over that list. Network listing, sending and, optionally, the clock come
 * from the caller's options. Individual send failures are tolerated as long as one packet goes
 * out.
 */
#include "internal/wol/wol.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stop_token>

#include "internal/logging/log.h"
#include "internal/util/clock.h"
#include "internal/util/strings.h"

namespace velmorant::wol {
namespace {

// Returns -1 for a character that is not a hex digit; callers test for it before combining two
// digits into a byte.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an IEEE 802 address text of 6, 8 or 20 bytes.
std::optional<std::vector<uint8_t>> parse802(std::string_view s) {
  std::vector<uint8_t> out;
  // The length test runs first so that s[4] exists; 14 characters is the shortest dotted form.
  if (s.size() >= 14 && s[4] == '.') {  // xxxx.xxxx.xxxx
    // N groups take 5N - 1 characters, so 14 gives 3 groups (6 bytes), 19 gives 4 (8 bytes) and 49
    // gives 10 (20 bytes).
    if ((s.size() + 1) % 5 != 0) return std::nullopt;
    const size_t groups = (s.size() + 1) / 5;
    if (groups != 3 && groups != 4 && groups != 10) return std::nullopt;
    for (size_t g = 0; g < groups; ++g) {
      // The last group has no separator after it, and looking for one would read past the text.
      if (g + 1 < groups && s[g * 5 + 4] != '.') return std::nullopt;
      for (size_t k = 0; k < 4; k += 2) {
        int hi = hexDigit(s[g * 5 + k]), lo = hexDigit(s[g * 5 + k + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(uint8_t(hi * 16 + lo));
      }
    }
    return out;
  }
  if (s.size() < 14 || (s[2] != ':' && s[2] != '-') || (s.size() + 1) % 3 != 0) return std::nullopt;
  // The first separator sets the rule for the rest, so text mixing colons and dashes is rejected.
  const char sep = s[2];
  const size_t pairs = (s.size() + 1) / 3;
  if (pairs != 6 && pairs != 8 && pairs != 20) return std::nullopt;
  for (size_t p = 0; p < pairs; ++p) {
    if (p + 1 < pairs && s[p * 3 + 2] != sep) return std::nullopt;
    int hi = hexDigit(s[p * 3]), lo = hexDigit(s[p * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

}  // namespace

Result<MAC> ParseMAC(std::string_view text) {
  auto bytes = parse802(text);
  if (!bytes) return Fail(Errorf("неверный MAC {}: invalid MAC address", strutil::Quote(text)));
  // Well-formed 8 and 20 byte addresses get this far and fail with their own message, distinct
  // from malformed text.
  if (bytes->size() != 6)
    return Fail(Errorf("MAC {}: нужен 6-байтовый адрес", strutil::Quote(text)));
  MAC mac{};
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

std::string FormatMAC(const MAC& mac, bool upper) {
  std::string out;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) out += ':';
    out += upper ? fmt::format("{:02X}", mac[i]) : fmt::format("{:02x}", mac[i]);
  }
  return out;
}

std::string magicPacket(const MAC& mac) {
  // Six 0xFF bytes, then the address 16 times: 6 + 16 * 6 = 102 bytes.
  std::string p(6, char(0xFF));
  for (int i = 0; i < 16; ++i) p.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return p;
}

std::vector<std::string> wakeTargets(const std::vector<platform::lan::Network>& networks) {
  std::vector<std::string> out = {"255.255.255.255"};
  for (const auto& n : networks) {
    if (!n.up || !n.broadcast || n.loopback) continue;
    std::string b = platform::lan::directedBroadcast(n.address, n.netmask);
    // Interfaces on the same subnet share a broadcast address, which is listed once so each pass
    // sends to it once.
    if (!b.empty() && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  return out;
}

Status Send(std::string_view text, const SendOptions& opts) {
  auto mac = ParseMAC(text);
  if (!mac) return Fail(mac.error());
  const std::string packet = magicPacket(*mac);
  std::vector<platform::lan::Network> nets;
  if (auto n = opts.networks()) nets = std::move(*n);  // unlisted: the limited broadcast only
  const std::vector<std::string> targets = wakeTargets(nets);
  const Clock& clock = opts.clock ? *opts.clock : SystemClock();
  // Stop is never requested on this source, so the two pauses run in full and add about 400 ms to
  // a call.
  std::stop_source never;
  int packets = 0;
  std::optional<Error> last;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) clock.SleepFor(never.get_token(), std::chrono::milliseconds(200));
    for (const std::string& t : targets) {
      // A failed target does not end the pass; the others are still tried, and only the latest
      // error is kept.
      if (Status st = opts.send(t, opts.port, packet); st) {
        ++packets;
      } else {
        last = st.error();
      }
    }
  }
  // One accepted packet is enough for success: with 2 targets, 5 failures out of 6 attempts still
  // return Ok.
  if (packets == 0) {
    if (last) return Fail(Wrap(*last, "WoL не отправлен"));
    return Fail(Error("WoL не отправлен: нет сетевых интерфейсов"));
  }
  logging::Info("wol sent", {{"mac", FormatMAC(*mac, false)},
                             {"targets", int64_t(targets.size())},
                             {"packets", int64_t(packets)}});
  return Ok();
}

}  // namespace velmorant::wol

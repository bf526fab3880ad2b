// Bytes as hex digits and back: digests, random tokens and ids, and the raw
// bytes of a name that is not UTF-8. Two digits a byte, the high half first,
// no separators.
//
//   std::string hex = util::HexEncode("\x01\xab");        // "01ab"
//   std::optional<std::string> raw = util::HexDecode("01AB");  // "\x01\xab"
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::util {

// The lower-case hex digits of `bytes`, two a byte. Pure; any thread.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(std::span<const unsigned char> bytes);

// The bytes that `hex` spells, its digits lower- or upper-case; nullopt when
// its length is odd or it holds anything but hex digits. "" gives "". Pure;
// any thread.
std::optional<std::string> HexDecode(std::string_view hex);

// The value of the hex digit `c` (0-9, a-f, A-F), -1 for any other
// character.
int HexDigit(char c);

}  // namespace velmorant::util

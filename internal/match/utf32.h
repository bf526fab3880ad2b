// UTF-8 <-> code points for the matcher's character-level rules. Internal to
// package match.
#pragma once

#include <unicode/utf8.h>

#include <string>
#include <string_view>

namespace velmorant::match::detail {

// The code points of `s`; an invalid byte reads as U+FFFD.
inline std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

inline void AppendUTF8(std::string& out, char32_t c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

}  // namespace velmorant::match::detail

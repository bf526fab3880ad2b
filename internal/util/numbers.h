// Numbers read from outside the program (web answers, launcher and store
// files, registry text, manifests, system files): one reader built on
// std::from_chars, which never looks at the locale, so "0.2" is 0.2 even
// under a locale whose decimal separator is a comma (ru_RU.UTF-8, which the
// window's start-up selects for a Russian user).
//
//   std::optional<int64_t> id = strutil::ParseInt("+570");       // 570
//   std::optional<uint32_t> h = strutil::ParseUint<uint32_t>("1f", 16);
//   std::optional<double> hours = strutil::ParseFloat("1234.5");
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorant::strutil {

// The whole of `s` as a whole number in `base` (2 to 36): an optional "+"
// or "-", then at least one digit; no blanks, no base prefix ("0x"), no
// digit grouping. nullopt for anything else and for a value outside T.
// Pure; any thread.
template <std::signed_integral T = int64_t>
std::optional<T> ParseInt(std::string_view s, int base = 10) {
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The same without a sign: digits only ("+" and "-" refused).
template <std::unsigned_integral T = uint64_t>
std::optional<T> ParseUint(std::string_view s, int base = 10) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole of `s` as a finite decimal number with "." as the separator: an
// optional "+" or "-", digits with an optional fraction and exponent
// ("1234.5", "-0.25", ".5", "1e3"). nullopt for anything else, for "inf",
// "nan" and hexadecimal forms, and for a value out of range. Pure; any
// thread.
std::optional<double> ParseFloat(std::string_view s);

}  // namespace velmorant::strutil

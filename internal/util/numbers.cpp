/*
 * Reads a whole text as a finite double with std::from_chars, which takes no leading "+", so one
 * is stripped first and a second sign refused.
 */
#include "internal/util/numbers.h"

#include <cmath>

namespace velmorant::strutil {

std::optional<double> ParseFloat(std::string_view s) {
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // std::from_chars accepts "inf" and "nan", hence the separate test for a finite value.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace velmorant::strutil

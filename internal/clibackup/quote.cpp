/*
 * Turns a text into a double-quoted form in which quotes, backslashes, control characters and
 * undecodable bytes become escapes, while other code points are copied byte for byte.
 */
#include "internal/clibackup/quote.h"

#include <fmt/format.h>

#include "internal/util/strings.h"

namespace velmorant::clibackup {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t width = 1;
    const char32_t cp = strutil::DecodeRune(s, i, &width);
    // U+FFFD can also stand in the text itself, as the bytes EF BF BD, so the raw bytes are
    // compared before the position counts as undecodable. A stray 0xFF byte becomes \xff, and
    // stepping one byte lets decoding resume right behind it.
    if (cp == 0xFFFD && width == 1 && s.substr(i, 3) != "\xEF\xBF\xBD") {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        else if (cp >= 0x80 && cp < 0xA0)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        else
          out.append(s.substr(i, width));
    }
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace velmorant::clibackup

/*
 * Works on text as bytes or as UTF-8 code points. The code-point loops share one shape: DecodeRune
 * reads at an index and its width moves the index on; where text is mapped, AppendUTF8 writes the
 * result. The width is at least 1 even for a bad byte, so these loops end on malformed input too.
 * ToLower and FoldCase hand pure ASCII text to the byte version, with the same result.
 */
#include "internal/util/strings.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace velmorant::strutil {
namespace {

constexpr char32_t kRuneError = 0xFFFD;

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Maps one code point to one, so a fold that needs two letters, such as ß to ss, leaves its input
// as it is.
char32_t simpleFold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace

// The index must lie inside `s`, since the first byte is read unchecked. The width is set to 1 up
// front, so each error return below consumes just the lead byte.
char32_t DecodeRune(std::string_view s, size_t i, size_t* width) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *width = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms, and 80 to BF are
  // continuation bytes. `min` is the smallest value that needs this many bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  if (i + n > s.size()) return kRuneError;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
    // 0xE9, é.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects what the byte patterns let through: E0 80 AF gives 0x2F, below 0x800; ED A0 80 gives
  // the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kRuneError;
  *width = n;
  return cp;
}

size_t UTF8SeqLen(std::string_view s, size_t i) {
  size_t width = 0;
  // U+FFFD itself decodes to the error rune too, but with its three bytes.
  if (DecodeRune(s, i, &width) == kRuneError && width == 1) return 0;
  return width;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = UTF8SeqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so a bad value is written as the three bytes EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {

// `s` with each code point mapped through `fn`, invalid bytes read as U+FFFD.
template <class Fn>
std::string mapRunes(std::string_view s, Fn fn) {
  std::string out;
  // Only a first guess: an invalid byte grows to three bytes on output.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t cp = DecodeRune(s, i, &w);
    i += w;
    AppendUTF8(out, fn(cp));
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  if (isASCII(s)) return ToLowerASCII(s);
  return mapRunes(
      s, [](char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); });
}

std::string FoldCase(std::string_view s) {
  if (isASCII(s)) return ToLowerASCII(s);  // the simple fold of ASCII letters
  return mapRunes(s, simpleFold);
}

// Each side advances by its own width, as matching code points can differ in length: the Kelvin
// sign takes three bytes and k one. Unequal byte lengths therefore rule nothing out. Two different
// invalid bytes compare equal, both being read as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t wa, wb;
    char32_t ca = DecodeRune(a, i, &wa);
    char32_t cb = DecodeRune(b, j, &wb);
    i += wa;
    j += wb;
    if (ca == cb) continue;
    if (simpleFold(ca) != simpleFold(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t w;
    char32_t cp = DecodeRune(s, begin, &w);
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp)) || (cp == kRuneError && w == 1)) break;
    begin += w;
  }
  size_t end = s.size();
  // `begin` bounds this scan: for three spaces it is already 3, so nothing runs and the result is
  // empty.
  while (end > begin) {
    // Step back to the start of the last UTF-8 sequence (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t w;
    char32_t cp = DecodeRune(s, start, &w);
    if (start + w != end) break;  // not one valid sequence: not white space
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at `start` again and again without moving it, hence the
  // separate loop. An empty `s` yields no pieces here.
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t w;
      (void)DecodeRune(s, i, &w);  // only the width matters here
      out.emplace_back(s.substr(i, w));
      i += w;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // The text after the last separator is a piece even when empty, so "a," gives "a" and "".
  out.emplace_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  if (old.empty()) {
    out += repl;
    for (size_t i = 0; i < s.size();) {
      size_t w;
      (void)DecodeRune(s, i, &w);  // only the width matters here
      out += s.substr(i, w);
      out += repl;
      i += w;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(old, start);
    if (pos == std::string_view::npos) break;
    out += s.substr(start, pos - start);
    out += repl;
    // The search goes on in `s` behind the match, so inserted text is not searched: "aaa" with
    // "aa" to "b" matches at 0, then copies the last "a".
    start = pos + old.size();
  }
  out += s.substr(start);
  return out;
}

std::string PercentEncode(std::string_view s, std::string_view alsoKeep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned so that c >> 4 stays within 0 to 15: byte D0 indexes 13 and 0, giving %D0. A
  // percent sign is encoded too unless `alsoKeep` holds it.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' ||
                alsoKeep.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t width = 1;
    const char32_t cp = DecodeRune(s, i, &width);
    // The width tells a bad byte, shown as \xNN, from a real U+FFFD of three bytes, which is
    // copied.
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

}  // namespace velmorant::strutil

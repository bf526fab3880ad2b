/*
 * Serialises a JSON tree by walking it recursively and appending to one output string. Strings and
 * object keys go through AppendString and floating-point values through AppendDouble, which
 * callers can also use on their own. Invalid UTF-8 turns into U+FFFD and values JSON cannot
 * express into null, so odd content does not stop the output.
 */
#include "internal/util/jsonout.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/util/strings.h"

namespace velmorant::jsonout {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t validSeqLen(std::string_view s, size_t i) { return strutil::UTF8SeqLen(s, i); }

// Writes `v` and what lies under it. `depth` is the level of `v` itself: with an indent of 2, an
// array at depth 1 puts its elements after 4 spaces and its closing bracket after 2. Each level of
// nesting is one more recursive call, so stack use grows with the depth of the tree.
template <class J>
void dumpValue(std::string& out, const J& v, const Options& o, int depth) {
  using T = nlohmann::json::value_t;
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(d * o.indent), ' ');
  };
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return;
    case T::number_float:
      AppendDouble(out, v.template get<double>());
      return;
    case T::string:
      AppendString(out, v.template get_ref<const std::string&>(), o.escapeHTML);
      return;
    case T::binary:
      out += "null";
      return;
    case T::array: {
      // Without this early return the indented form would put a line break between the two
      // brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (o.indent > 0) newline(depth + 1);
        dumpValue(out, e, o, depth + 1);
      }
      if (o.indent > 0) newline(depth);
      out.push_back(']');
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (o.indent > 0) newline(depth + 1);
        AppendString(out, it.key(), o.escapeHTML);
        out.push_back(':');
        if (o.indent > 0) out.push_back(' ');
        dumpValue(out, it.value(), o, depth + 1);
      }
      if (o.indent > 0) newline(depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  // ASCII that needs no escape (most of every name, id and path) is copied a
  // run at a time rather than byte by byte.
  const auto plain = [escapeHTML](unsigned char c) {
    // Bytes from 0x80 up are kept out because they need the UTF-8 check further down; DEL (0x7F)
    // counts as plain.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' &&
           !(escapeHTML && (c == '<' || c == '>' || c == '&'));
  };
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = validSeqLen(s, i);
    if (n == 0) {
      // One byte is skipped, not a whole sequence, so reading resumes at the very next byte: ED A0
      // 80 gives three replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // E2 80 A8 and E2 80 A9 encode U+2028 and U+2029. They are escaped whatever `escapeHTML` says,
    // because older JavaScript takes them as line ends inside a string literal.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

void AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Magnitudes from 1e-6 up to but not including 1e21 are written as plain digits, others with an
  // exponent. Zero is tested apart, as it would otherwise fall below 1e-6 and come out as 0e+00.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // 1e-07 -> 1e-07 is written by Go-style writers as 1e-7.
    auto e = s.find('e');
    // std::to_chars writes at least two exponent digits, and e + 2 is the first one after the
    // sign: 1e-07 becomes 1e-7, while 1e+21 stays as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = validSeqLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Dump(const nlohmann::ordered_json& v, const Options& opts) {
  std::string out;
  dumpValue(out, v, opts, 0);
  return out;
}

std::string Dump(const nlohmann::json& v, const Options& opts) {
  std::string out;
  dumpValue(out, v, opts, 0);
  return out;
}

}  // namespace velmorant::jsonout

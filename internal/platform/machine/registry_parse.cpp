// Parser of Wine's registry text format ("WINE REGISTRY Version 2").
//
//   [Software\\Valve\\Steam] 1797317060      a key, full path from the hive root
//   #time=1dd8c5fb6cdf6a0                    key metadata (ignored; "#link" marks a link key)
//   "InstallPath"="C:\\Steam"                REG_SZ
//   @=str(2):"%SystemRoot%\\x"               default value, REG_EXPAND_SZ
//   "Multi"=str(7):"one\0two\0"              REG_MULTI_SZ as text
//   "N"=dword:00000060                       REG_DWORD
//   "B"=hex:00,ff,\                          REG_BINARY, continued on the next line
//     10,ab
//   "Q"=hex(b):89,67,45,23,01,00,00,00       any other kind as bytes
//
// Texts escape '\\', '"', control characters (\n, \0, octal) and every non-ASCII
// UTF-16 unit as \xHHHH; they are decoded to UTF-8 here.
#include <cstring>

#include "internal/logging/log.h"
#include "internal/platform/machine/registry_internal.h"
#include "internal/util/hex.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace detail {

// Node 0 exists from the start, so even an empty hive has a root to open. Walks start at index 0,
// and the parser takes 0 to mean that no key was named.
RegHive::RegHive() { nodes.emplace_back(); }

// The parent index goes in as its raw bytes, a fixed width, so no separator is needed and two
// different (parent, name) pairs cannot give the same key. Callers must pass the name already
// lower-cased.
std::string RegHive::ChildKey(uint32_t parent, std::string_view lowerName) {
  std::string k(reinterpret_cast<const char*>(&parent), sizeof parent);
  k += lowerName;
  return k;
}

uint32_t RegHive::Child(uint32_t parent, std::string_view name) const {
  auto it = childIndex.find(ChildKey(parent, strutil::ToLower(name)));
  return it == childIndex.end() ? kNoNode : it->second;
}

uint32_t RegHive::Find(std::string_view path) const {
  uint32_t cur = 0;
  size_t start = 0;
  // The second condition stops at the first missing element; an empty path runs once, finds no
  // element and returns the root.
  while (start <= path.size() && cur != kNoNode) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) cur = Child(cur, path.substr(start, end - start));
    start = end + 1;
  }
  return cur;
}

// Walks from the node up to the root, then joins the names in reverse: a chain of Steam, Valve,
// Software becomes "Software\Valve\Steam". The root has no name of its own and gives "".
std::string RegHive::PathOf(uint32_t idx) const {
  std::vector<uint32_t> chain;
  for (uint32_t n = idx; n != 0 && n != kNoNode; n = nodes[n].parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += nodes[*it].name;
  }
  return path;
}

}  // namespace detail

namespace {

using detail::RegHive;
using detail::RegNode;

// Collects UTF-16 code units and plain UTF-8 bytes into UTF-8, pairing
// surrogates; a lone surrogate becomes U+FFFD.
class TextBuilder {
 public:
  // A high surrogate is held back until the next unit shows whether it is half of a pair. For D83D
  // then DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, appended as one character.
  void Unit(uint32_t u) {
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Two high surrogates in a row: the first can no longer be paired and becomes U+FFFD before
      // the second is held.
      FlushHigh();
      high_ = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (high_ != 0) {
        strutil::AppendUTF8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
      } else {
        strutil::AppendUTF8(out_, 0xFFFD);
      }
      return;
    }
    FlushHigh();
    strutil::AppendUTF8(out_, u);
  }
  // Source bytes pass through unchanged, so UTF-8 already in the file stays as it is. A byte also
  // ends any pending surrogate, which keeps the output in input order.
  void Byte(char c) {
    FlushHigh();
    out_ += c;
  }
  // Flushes first, or a high surrogate at the very end of the text would vanish without a
  // replacement character.
  std::string Take() {
    FlushHigh();
    return std::move(out_);
  }

 private:
  void FlushHigh() {
    if (high_ != 0) strutil::AppendUTF8(out_, 0xFFFD);
    high_ = 0;
  }
  std::string out_;
  // The pending high surrogate; 0 means none, which is unambiguous because 0 lies outside D800 to
  // DBFF.
  uint32_t high_ = 0;
};

std::string decodeUTF16LE(const std::vector<uint8_t>& b) {
  TextBuilder t;
  // Stopping at i + 1 leaves out an odd last byte, which cannot form a unit. The bytes 41 00 give
  // the unit 0x0041, "A".
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    t.Unit(static_cast<uint32_t>(b[i] | (b[i + 1] << 8)));
  return t.Take();
}

// Splits REG_MULTI_SZ text at NULs; the terminating empty strings go.
std::vector<std::string> splitMulti(const std::string& text) {
  // "one\0two\0\0" first gives "one", "two" and "", and the last is then removed. Empty strings
  // between others are kept, and empty text gives an empty list.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// Reads the text once from front to back and fills one hive. Run takes a line at a time and hands
// it to ParseKeyLine or ParseValueLine; ParseHex may pull in further lines itself through the
// shared position. The text and file name are only borrowed and must outlive the parser, and Run
// is meant for a single call since the position is not reset.
class Parser {
 public:
  Parser(std::string_view text, std::string_view fileName) : text_(text), file_(fileName) {}

  Result<std::shared_ptr<const RegHive>> Run() {
    auto hive = std::make_shared<RegHive>();
    hive->fileName = std::string(file_);
    hive_ = hive.get();
    // Wine's files hold roughly one key per 200 bytes; reserving avoids
    // regrowing the node table and the index many times.
    const size_t keysGuess = text_.size() / 200 + 16;
    hive->nodes.reserve(keysGuess);
    hive->childIndex.reserve(keysGuess);
    std::string_view line;
    // A wrong header is the one failure that rejects the whole text; later errors cost only the
    // lines concerned. TrimSpace lets a header with a carriage return match.
    if (!NextLine(&line) || strutil::TrimSpace(line) != "WINE REGISTRY Version 2")
      return Fail(
          Errorf("{}:1: not a Wine registry file (no \"WINE REGISTRY Version 2\" header)", file_));
    uint32_t key = detail::kNoNode;
    // Tells values below a rejected key line, which are dropped silently since that line was
    // already logged, from values that come before any key, which are logged themselves.
    bool inSkippedKey = false;
    while (NextLine(&line)) {
      // Trailing blanks go first so that a continuation backslash really is the last character
      // when ParseHex looks for it.
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      size_t lead = 0;
      while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
      line.remove_prefix(lead);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '#') {
        // Marks the current key only; after a rejected key line there is none, so the marker is
        // ignored.
        if (key != detail::kNoNode && line == "#link") hive_->nodes[key].isLink = true;
        continue;  // #arch, #time, #class: metadata that reading does not need
      }
      // A line that does not parse is skipped and the rest of the file kept,
      // as the registry itself loads such a file; values below a key line
      // that was skipped go with it.
      if (line[0] == '[') {
        auto k = ParseKeyLine(line);
        if (!k) {
          SkipLine(k.error());
          key = detail::kNoNode;
          inSkippedKey = true;
          continue;
        }
        // A key path listed a second time yields the node made earlier, so its values are added to
        // that node.
        key = *k;
        inSkippedKey = false;
        continue;
      }
      if (line[0] == '"' || line[0] == '@') {
        if (key == detail::kNoNode) {
          if (!inSkippedKey) SkipLine(LineError("value outside any key"));
          continue;
        }
        auto v = ParseValueLine(line);
        if (!v) {
          SkipLine(v.error());
          continue;
        }
        AddValue(key, std::move(*v));
        continue;
      }
      SkipLine(LineError(fmt::format("unexpected line \"{}\"", Shorten(line))));
    }
    // The caller gets the hive as pointer to const, so the node indices and pointers that lookups
    // rely on stay fixed from here on.
    return std::shared_ptr<const RegHive>(std::move(hive));
  }

 private:
  static std::string Shorten(std::string_view s) {
    return std::string(s.substr(0, 60)) + (s.size() > 60 ? "..." : "");
  }

  // Uses the number of the line read last, so an error in continued hex data names the
  // continuation line where it occurred.
  Error LineError(std::string_view what) const { return Errorf("{}:{}: {}", file_, lineNo_, what); }

  // One WARN per skipped line; `err` names the file and the line.
  void SkipLine(const Error& err) const {
    logging::Warn("registry line skipped", {{"err", err.message()}});
  }

  // Setting the position one past the line break means a final newline does not produce an extra
  // empty line. Since the number grows with each line handed out, the first line is 1.
  bool NextLine(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++lineNo_;
    return true;
  }

  // Decodes an escaped text starting after its opening delimiter at s[*i],
  // up to the unescaped `close`; *i ends past `close`.
  Result<std::string> ParseText(std::string_view s, size_t* i, char close) {
    TextBuilder t;
    while (*i < s.size()) {
      char c = s[*i];
      // This test sees only unescaped characters, because the escape branch below consumes the
      // backslash together with the character after it. An escaped quote therefore does not end
      // the text.
      if (c == close) {
        ++*i;
        return t.Take();
      }
      if (c != '\\') {
        t.Byte(c);
        ++*i;
        continue;
      }
      // A backslash as the last character has nothing to escape; leaving the loop reports the text
      // as unterminated.
      if (++*i >= s.size()) break;
      c = s[*i];
      ++*i;
      switch (c) {
        case 'a':
          t.Unit('\a');
          break;
        case 'b':
          t.Unit('\b');
          break;
        case 'e':
          t.Unit(0x1B);
          break;
        case 'f':
          t.Unit('\f');
          break;
        case 'n':
          t.Unit('\n');
          break;
        case 'r':
          t.Unit('\r');
          break;
        case 't':
          t.Unit('\t');
          break;
        case 'v':
          t.Unit('\v');
          break;
        case 'x': {
          uint32_t u = 0;
          int n = 0;
          // Takes up to four digits and stops early at any other character, so \x41g gives 0x41
          // followed by "g". Characters outside the basic plane come as two such escapes, which
          // the builder joins.
          while (n < 4 && *i < s.size() && util::HexDigit(s[*i]) >= 0) {
            u = u * 16 + static_cast<uint32_t>(util::HexDigit(s[*i]));
            ++*i;
            ++n;
          }
          if (n == 0) return Fail(LineError("\\x escape without hex digits"));
          t.Unit(u);
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            uint32_t u = static_cast<uint32_t>(c - '0');
            // Reads at most three octal digits in all: \101 goes 1, 8, 65 and gives "A", while \0
            // gives the NUL that later separates or ends texts.
            for (int n = 1; n < 3 && *i < s.size() && s[*i] >= '0' && s[*i] <= '7'; ++n, ++*i)
              u = u * 8 + static_cast<uint32_t>(s[*i] - '0');
            t.Unit(u);
          } else {
            t.Byte(c);  // "\\", "\"" and any other escaped character stand for themselves
          }
      }
    }
    return Fail(LineError(fmt::format("unterminated text (no closing '{}')", close)));
  }

  // Text after the closing bracket, such as the timestamp, is ignored. Unescaping comes before
  // splitting, so the doubled backslashes of the file have become single separators by then.
  Result<uint32_t> ParseKeyLine(std::string_view line) {
    size_t i = 1;
    auto name = ParseText(line, &i, ']');
    if (!name) return Fail(name.error());
    uint32_t cur = 0;
    size_t start = 0;
    const std::string& path = *name;
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      // Missing ancestors are created on the way, so a key can be reached from the root even if
      // the file never lists its parents.
      if (end > start) cur = ChildOrNew(cur, std::string_view(path).substr(start, end - start));
      start = end + 1;
    }
    // Still at the root means the brackets held nothing but separators. Accepting that would
    // attach the following values to the root.
    if (cur == 0) return Fail(LineError("empty key name"));
    return cur;
  }

  // One try_emplace both looks up and reserves the index entry. An existing child keeps the
  // spelling it was first created with, even if later lines write it in another case.
  uint32_t ChildOrNew(uint32_t parent, std::string_view name) {
    auto [it, inserted] =
        hive_->childIndex.try_emplace(RegHive::ChildKey(parent, strutil::ToLower(name)), 0);
    if (!inserted) return it->second;
    const auto idx = static_cast<uint32_t>(hive_->nodes.size());
    it->second = idx;
    RegNode node;
    node.name = std::string(name);
    node.parent = parent;
    // push_back may move the node table, so the parent is looked up by index again afterwards
    // instead of through a reference taken earlier.
    hive_->nodes.push_back(std::move(node));
    hive_->nodes[parent].children.push_back(idx);
    return idx;
  }

  // Reads comma-separated hex bytes from s[i...], following "\" continuations
  // onto the next lines.
  Result<std::vector<uint8_t>> ParseHex(std::string_view s, size_t i) {
    std::vector<uint8_t> out;
    for (;;) {
      while (i < s.size()) {
        char c = s[i];
        if (c == ',' || c == ' ' || c == '\t') {
          ++i;
          continue;
        }
        // Only a backslash at the end of the line continues the data. From then on `s` and `i`
        // refer to the next line, whose leading blanks are skipped like separators.
        if (c == '\\' && i + 1 == s.size()) {
          std::string_view next;
          if (!NextLine(&next))
            return Fail(LineError("hex data continues past the end of the file"));
          while (!next.empty() && (next.back() == '\r' || next.back() == ' '))
            next.remove_suffix(1);
          s = next;
          i = 0;
          continue;
        }
        // Each byte needs exactly two digits next to each other: "ff" gives 15 * 16 + 15 = 255,
        // while a single "f" is an error.
        int hi = util::HexDigit(c);
        int lo = i + 1 < s.size() ? util::HexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0)
          return Fail(LineError(fmt::format("bad hex byte at column {}", i + 1)));
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
      }
      return out;
    }
  }

  // Reads the name, then picks the form of the data by its prefix. A failure returns before
  // anything is stored, so a bad line leaves the key as it was.
  Result<RegValue> ParseValueLine(std::string_view line) {
    RegValue v;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else {
      i = 1;
      auto name = ParseText(line, &i, '"');
      if (!name) return Fail(name.error());
      v.name = std::move(*name);
    }
    if (i >= line.size() || line[i] != '=')
      return Fail(LineError("expected '=' after the value name"));
    ++i;
    std::string_view rest = line.substr(i);
    if (rest.starts_with("\"")) {
      size_t j = i + 1;
      auto text = ParseText(line, &j, '"');
      if (!text) return Fail(text.error());
      SetText(v, 1, std::move(*text));
      return v;
    }
    if (rest.starts_with("str(")) {
      size_t close = rest.find("):\"");
      uint32_t type = 0;
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), &type))
        return Fail(LineError("bad str(N) value"));
      // For str(2):" the match is at offset 5, so the type digits are the one character at offset
      // 4, and 5 + 3 lands just past the opening quote.
      size_t j = i + close + 3;
      auto text = ParseText(line, &j, '"');
      if (!text) return Fail(text.error());
      SetText(v, type, std::move(*text));
      return v;
    }
    if (rest.starts_with("dword:")) {
      uint32_t n = 0;
      std::string_view digits = rest.substr(6);
      // Eight hex digits are the most that fit in 32 bits. The text 00000060 gives 96.
      if (digits.empty() || digits.size() > 8 || !ParseHexNumber(digits, &n))
        return Fail(LineError("bad dword value"));
      v.type = 4;
      v.kind = RegKind::Dword;
      v.number = n;
      // Stores the lowest byte first, so 0x60 becomes 60 00 00 00, the same layout that hex(4)
      // data has.
      for (int k = 0; k < 4; ++k) v.bytes.push_back(static_cast<uint8_t>(n >> (8 * k)));
      return v;
    }
    // Plain hex: carries no type number and is binary; hex(N) overwrites this below, as in hex(b),
    // which gives 11, a Qword.
    uint32_t type = 3;
    size_t dataStart;
    if (rest.starts_with("hex:")) {
      dataStart = i + 4;
    } else if (rest.starts_with("hex(")) {
      size_t close = rest.find("):");
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), &type))
        return Fail(LineError("bad hex(N) value"));
      dataStart = i + close + 2;
    } else {
      return Fail(LineError(fmt::format("unknown value form \"{}\"", Shorten(rest))));
    }
    // The whole line is passed rather than `rest`, because dataStart counts from the start of the
    // line.
    auto bytes = ParseHex(line, dataStart);
    if (!bytes) return Fail(bytes.error());
    SetBytes(v, type, std::move(*bytes));
    return v;
  }

  static bool ParseHexNumber(std::string_view s, uint32_t* out) {
    // Longer input is refused even when the extra digits are zeros; `out` is written only on
    // success.
    if (s.size() > 8) return false;
    const std::optional<uint32_t> n = strutil::ParseUint<uint32_t>(s, 16);
    if (!n) return false;
    *out = *n;
    return true;
  }

  // RegKind has a member for each number from 0 to 11, so the cast is valid in that range. Higher
  // numbers become None, and the raw number survives in RegValue::type.
  static RegKind KindOf(uint32_t type) {
    return type <= 11 ? static_cast<RegKind>(type) : RegKind::None;
  }

  // Quoted texts and decoded hex texts both end here, so the two notations of a value give the
  // same text.
  static void SetText(RegValue& v, uint32_t type, std::string text) {
    v.type = type;
    v.kind = KindOf(type);
    if (v.kind == RegKind::MultiString) {
      v.multi = splitMulti(text);
      v.text = strutil::Join(v.multi, "\n");
    } else {
      // A REG_SZ keeps what precedes a NUL, as Windows readers do.
      if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      v.text = std::move(text);
    }
  }

  static void SetBytes(RegValue& v, uint32_t type, std::vector<uint8_t> bytes) {
    v.type = type;
    v.kind = KindOf(type);
    switch (v.kind) {
      case RegKind::String:
      case RegKind::ExpandString:
      case RegKind::Link:
      case RegKind::MultiString:
        // SetText leaves `bytes` alone, so the raw UTF-16 data can still be attached at the end.
        SetText(v, type, decodeUTF16LE(bytes));
        break;
      case RegKind::Dword:
        // The top byte is widened before the shift, since shifting 0x80 or more by 24 as an int
        // would reach the sign bit and spoil the 64-bit result.
        if (bytes.size() == 4)
          v.number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint64_t{bytes[3]} << 24);
        break;
      case RegKind::DwordBigEndian:
        if (bytes.size() == 4)
          v.number = (uint64_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
        break;
      case RegKind::Qword:
        // Goes from the last byte to the first because the data is little-endian: 89 67 45 23 01
        // 00 00 00 gives 0x123456789.
        if (bytes.size() == 8)
          for (int k = 7; k >= 0; --k) v.number = (v.number << 8) | bytes[static_cast<size_t>(k)];
        break;
      default:
        break;  // binary and kinds this reader does not interpret: the bytes are the value
    }
    // Must stay last, because the cases above read from `bytes` and the move empties it.
    v.bytes = std::move(bytes);
  }

  // Keeps value names unique within a key regardless of case. A repeated name takes the place of
  // the old value in the order but brings its own spelling, type and data.
  void AddValue(uint32_t key, RegValue v) {
    auto& values = hive_->nodes[key].values;
    for (auto& old : values) {
      if (strutil::EqualFold(old.name, v.name)) {
        old = std::move(v);  // a repeated name: the later line wins, as when Wine loads it
        return;
      }
    }
    values.push_back(std::move(v));
  }

  std::string_view text_;
  std::string_view file_;
  size_t pos_ = 0;
  int lineNo_ = 0;
  // Points at the hive that Run owns; the helpers use it while Run is working.
  RegHive* hive_ = nullptr;
};

}  // namespace

// A value of "\Registry\Machine\Software\Classes" gives "Software\Classes", ready to be walked
// from the machine root. The prefix is compared without regard to case.
std::string detail::LinkTarget(const RegNode& node) {
  if (!node.isLink) return "";
  for (const auto& v : node.values) {
    if (!strutil::EqualFold(v.name, "SymbolicLinkValue")) continue;
    constexpr std::string_view kMachine = "\\Registry\\Machine\\";
    // Strictly longer, so a target that is just the prefix gives "", which resolve treats as no
    // target at all.
    if (v.text.size() > kMachine.size() &&
        strutil::EqualFold(v.text.substr(0, kMachine.size()), kMachine))
      return v.text.substr(kMachine.size());
  }
  return "";
}

Result<std::shared_ptr<const detail::RegHive>> Registry::ParseHive(std::string_view text,
                                                                   std::string_view fileName) {
  return Parser(text, fileName).Run();
}

}  // namespace velmorant::platform

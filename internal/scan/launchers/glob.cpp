#include "internal/scan/launchers/glob.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::launchers {
namespace {

bool hasMeta(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Decodes one UTF-8 sequence at the front of `s` (an invalid byte counts as
// one character) and returns its length.
size_t runeLen(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// The code point of the sequence at the front of `s` (bytes as a number;
// only the order between code points matters for ranges).
uint32_t runeAt(std::string_view s, size_t n) {
  if (n == 1) return static_cast<unsigned char>(s[0]);
  uint32_t v = static_cast<unsigned char>(s[0]) & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return v;
}

// Splits the leading star run and the literal/class chunk after it.
void scanChunk(std::string_view& pattern, bool& star, std::string_view& chunk) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '[')
      inRange = true;
    else if (c == ']')
      inRange = false;
    else if (c == '*' && !inRange)
      break;
  }
  chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
}

// One character of a class: its value and the rest of the chunk.
Result<uint32_t> getEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return Fail(ErrBadPattern);
  size_t n = runeLen(chunk);
  if (n == 1 && static_cast<unsigned char>(chunk[0]) >= 0x80) return Fail(ErrBadPattern);
  uint32_t r = runeAt(chunk, n);
  chunk.remove_prefix(n);
  if (chunk.empty()) return Fail(ErrBadPattern);  // class not closed
  return r;
}

// Matches `chunk` against the front of `s`; on success the rest of `s`.
// ok=false on no match; an error on a malformed chunk.
Result<bool> matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      uint32_t r = 0;
      if (!failed) {
        size_t n = runeLen(s);
        r = runeAt(s, n);
        s.remove_prefix(n);
      }
      chunk.remove_prefix(1);
      bool negated = false;
      if (!chunk.empty() && chunk[0] == '^') {
        negated = true;
        chunk.remove_prefix(1);
      }
      bool match = false;
      int nrange = 0;
      while (true) {
        if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
          chunk.remove_prefix(1);
          break;
        }
        auto lo = getEsc(chunk);
        if (!lo) return Fail(lo.error());
        uint32_t hi = *lo;
        if (!chunk.empty() && chunk[0] == '-') {
          chunk.remove_prefix(1);
          auto h = getEsc(chunk);
          if (!h) return Fail(h.error());
          hi = *h;
        }
        if (*lo <= r && r <= hi) match = true;
        ++nrange;
      }
      if (match == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        if (s[0] == '\\')
          failed = true;
        else
          s.remove_prefix(runeLen(s));
      }
      chunk.remove_prefix(1);
    } else {
      if (!failed) {
        if (s[0] != c)
          failed = true;
        else
          s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  if (failed) return false;
  rest = s;
  return true;
}

// Folder `dir`'s entries matching `pattern`, appended to `out`.
Status globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  if (!fs::IsDirectory(dir)) return Ok();
  auto entries = fs::ReadDir(dir);
  if (!entries) return Ok();
  for (const fs::FileInfo& e : *entries) {
    auto m = MatchPattern(pattern, e.name);
    if (!m) return Fail(m.error());
    if (*m) out.push_back(winpath::Join(dir, e.name));
  }
  return Ok();
}

}  // namespace

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    scanChunk(pattern, star, chunk);
    if (star && chunk.empty()) return name.find('\\') == std::string_view::npos;
    std::string_view rest;
    auto ok = matchChunk(chunk, name, rest);
    if (!ok) return Fail(ok.error());
    if (*ok && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    bool matched = false;
    if (star) {
      for (size_t i = 0; i < name.size() && name[i] != '\\'; ++i) {
        auto m = matchChunk(chunk, name.substr(i + 1), rest);
        if (!m) return Fail(m.error());
        if (*m) {
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      // Report a malformed remainder even when the name does not match.
      while (!pattern.empty()) {
        scanChunk(pattern, star, chunk);
        auto m = matchChunk(chunk, "", rest);
        if (!m) return Fail(m.error());
      }
      return false;
    }
  }
  return name.empty();
}

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  std::vector<std::string> out;
  if (!hasMeta(pattern)) {
    if (fs::Lstat(pattern)) out.emplace_back(pattern);
    return out;
  }
  size_t cut = pattern.find_last_of("\\/");
  std::string dir = cut == std::string_view::npos ? "." : std::string(pattern.substr(0, cut + 1));
  std::string_view file = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  std::string volume = winpath::VolumeName(dir);
  dir = winpath::Clean(dir);
  if (!hasMeta(std::string_view(dir).substr(std::min(volume.size(), dir.size())))) {
    Status s = globDir(dir, file, out);
    if (!s) return Fail(s.error());
    return out;
  }
  if (dir == pattern) return Fail(ErrBadPattern);
  auto parents = Glob(dir);
  if (!parents) return Fail(parents.error());
  for (const std::string& d : *parents) {
    Status s = globDir(d, file, out);
    if (!s) return Fail(s.error());
  }
  return out;
}

}  // namespace velmorant::launchers

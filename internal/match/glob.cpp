#include "internal/match/glob.h"

#include "internal/match/utf32.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::match {
namespace {

// Reads a class starting after its "[" at `i`; sets `matched` for `c` (when
// `c` is given) and leaves `i` after the closing "]". False when malformed.
bool scanClass(const std::u32string& p, size_t& i, const char32_t* c, bool& matched) {
  bool negate = false;
  if (i < p.size() && p[i] == U'^') {
    negate = true;
    ++i;
  }
  bool in = false;
  for (int ranges = 0;; ++ranges) {
    if (i < p.size() && p[i] == U']' && ranges > 0) {
      ++i;
      break;
    }
    if (i >= p.size() || p[i] == U'-' || p[i] == U']') return false;
    char32_t lo = p[i++], hi = lo;
    if (i < p.size() && p[i] == U'-') {
      ++i;
      if (i >= p.size() || p[i] == U'-' || p[i] == U']') return false;
      hi = p[i++];
    }
    if (c && lo <= *c && *c <= hi) in = true;
  }
  matched = in != negate;
  return true;
}

bool validPattern(const std::u32string& p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i++] != U'[') continue;
    bool unused;
    if (!scanClass(p, i, nullptr, unused)) return false;
  }
  return true;
}

// Classic wildcard matching with one backtrack point at the last "*"; the
// pattern has been checked, so classes always scan.
bool matchValid(const std::u32string& p, const std::u32string& n) {
  size_t pi = 0, ni = 0, starP = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      starP = pi;
      starN = ni;
      continue;
    }
    if (pi < p.size()) {
      size_t next = pi + 1;
      bool ok;
      if (p[pi] == U'?') {
        ok = true;
      } else if (p[pi] == U'[') {
        scanClass(p, next, &n[ni], ok);
      } else {
        ok = p[pi] == n[ni];
      }
      if (ok) {
        pi = next;
        ++ni;
        continue;
      }
    }
    if (starP == std::u32string::npos) return false;
    pi = starP;
    ni = ++starN;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace

bool hasGlobMeta(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

Result<bool> matchElement(std::string_view pattern, std::string_view name) {
  std::u32string p = detail::DecodeUTF8(pattern);
  if (!validPattern(p)) return Fail(ErrBadPattern);
  return matchValid(p, detail::DecodeUTF8(name));
}

std::vector<std::string> Glob(std::string_view pattern) {
  const std::string volume = winpath::VolumeName(pattern);
  if (!winpath::IsAbs(pattern) || volume.size() != 2 || volume[1] != ':') return {};
  std::vector<std::string> elems;
  for (size_t i = volume.size(); i < pattern.size();) {
    size_t j = pattern.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = pattern.size();
    if (j > i) elems.emplace_back(pattern.substr(i, j - i));
    i = j + 1;
  }
  std::vector<std::u32string> compiled(elems.size());
  for (size_t k = 0; k < elems.size(); ++k) {
    if (!hasGlobMeta(elems[k])) continue;
    compiled[k] = detail::DecodeUTF8(elems[k]);
    if (!validPattern(compiled[k])) return {};
  }
  if (elems.empty())
    return fs::Exists(pattern) ? std::vector<std::string>{std::string(pattern)}
                               : std::vector<std::string>{};

  std::vector<std::string> current = {volume + "\\"};
  for (size_t k = 0; k < elems.size() && !current.empty(); ++k) {
    const bool last = k + 1 == elems.size();
    std::vector<std::string> next;
    for (const std::string& dir : current) {
      if (!hasGlobMeta(elems[k])) {
        std::string p = winpath::Join(dir, elems[k]);
        if (last ? fs::Lstat(p).has_value() : fs::IsDirectory(p)) next.push_back(std::move(p));
        continue;
      }
      auto entries = fs::ReadDir(dir);
      if (!entries) continue;
      for (const fs::FileInfo& e : *entries) {
        if (!matchValid(compiled[k], detail::DecodeUTF8(e.name))) continue;
        std::string p = winpath::Join(dir, e.name);
        if (last || e.isDir || (e.isSymlink && fs::IsDirectory(p))) next.push_back(std::move(p));
      }
    }
    current = std::move(next);
  }
  return current;
}

std::vector<std::string> expandGlobs(std::string_view text) {
  if (!hasGlobMeta(text)) return {std::string(text)};
  return Glob(text);
}

}  // namespace velmorant::match

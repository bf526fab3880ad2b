/*
 * Matches names against wildcard elements and expands a pattern on a drive into the paths that
 * exist. Both entry points decode text to code points and run validPattern before matchValid,
 * which relies on that check because it ignores the result of scanClass. Glob keeps a list of
 * paths reached so far, starting at the drive root; each pattern element turns that list into the
 * next one, and the last list is the answer.
 */
#include "internal/platform/fs/glob.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::fs {
namespace {

// The code points of `s`, case-folded when `fold`; an invalid byte reads as
// U+FFFD.
std::u32string decode(std::string_view s, bool fold) {
  std::string folded;
  if (fold) {
    folded = strutil::FoldCase(s);
    // `s` now views `folded`, which is declared outside this block so that it lives until the loop
    // below is done.
    s = folded;
  }
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    out.push_back(strutil::DecodeRune(s, i, &w));
    i += w;
  }
  return out;
}

bool isSeparator(char32_t c) { return c == U'\\' || c == U'/'; }

// Reads a class starting after its "[" at `i`; sets `matched` for `c` (when
// `c` is given) and leaves `i` after the closing "]". False when malformed.
bool scanClass(const std::u32string& p, size_t& i, const char32_t* c, bool& matched) {
  bool negate = false;
  if (i < p.size() && p[i] == U'^') {
    negate = true;
    ++i;
  }
  bool in = false;
  // The count of ranges keeps "]" from closing an empty class: in "[]a]" the first "]" comes at
  // count 0, so it falls through to the next check and fails.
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
    // A reversed range such as "[z-a]" scans without error but holds no character.
    if (c && lo <= *c && *c <= hi) in = true;
  }
  // A separator is refused last, so neither a class that lists it nor a negated one such as "[^x]"
  // can take it.
  matched = in != negate && !(c && isSeparator(*c));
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
// pattern has been checked, so classes always scan. No wildcard takes a
// separator.
bool matchValid(const std::u32string& p, const std::u32string& n) {
  // `starP` is the pattern position after the last "*", `starN` the end of the run that star has
  // taken. For "a*b*c" on "abxbc" the second star starts with an empty run at 2, fails on "x" and
  // "b", and grows to 4, where "c" fits.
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
        ok = !isSeparator(n[ni]);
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
    // A mismatch, or a pattern used up too early, makes the last star take one more character,
    // unless that character is a separator.
    if (starP == std::u32string::npos || isSeparator(n[starN])) return false;
    pi = starP;
    ni = ++starN;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace

bool HasGlobMeta(std::string_view s) {
  // One pass over the text: find_first_of searches the set once per character.
  for (const char c : s)
    if (c == '*' || c == '?' || c == '[') return true;
  return false;
}

Result<bool> MatchElement(std::string_view pattern, std::string_view name, GlobOptions opts) {
  std::u32string p = decode(pattern, opts.foldCase);
  // Checked as a whole first, so "x[" fails for the name "a" too, where matching alone would stop
  // at the "x".
  if (!validPattern(p)) return Fail(ErrBadPattern);
  return matchValid(p, decode(name, opts.foldCase));
}

Result<std::vector<std::string>> Glob(std::string_view pattern, GlobOptions opts) {
  const std::string volume = winpath::VolumeName(pattern);
  std::vector<std::string> elems;
  for (std::string_view e : winpath::Elements(pattern)) elems.emplace_back(e);
  // Indexed like `elems`; the entries of literal elements stay empty and are not read.
  std::vector<std::u32string> compiled(elems.size());
  for (size_t k = 0; k < elems.size(); ++k) {
    if (!HasGlobMeta(elems[k])) continue;
    compiled[k] = decode(elems[k], opts.foldCase);
    if (!validPattern(compiled[k])) return Fail(ErrBadPattern);
  }
  // "C:Game" has a drive but is not absolute, and a share's volume is not a letter and a colon;
  // both give no paths.
  if (!winpath::IsAbs(pattern) || volume.size() != 2 || volume[1] != ':')
    return std::vector<std::string>{};
  if (elems.empty())
    return Exists(pattern) ? std::vector<std::string>{std::string(pattern)}
                           : std::vector<std::string>{};

  std::vector<std::string> current = {volume + "\\"};
  for (size_t k = 0; k < elems.size() && !current.empty(); ++k) {
    const bool last = k + 1 == elems.size();
    std::vector<std::string> next;
    for (const std::string& dir : current) {
      if (!HasGlobMeta(elems[k])) {
        std::string p = winpath::Join(dir, elems[k]);
        // The last element need only exist, while an earlier one must be a folder because the next
        // element is looked up inside it.
        if (last ? Lstat(p).has_value() : IsDirectory(p)) next.push_back(std::move(p));
        continue;
      }
      auto entries = ReadDirTypes(dir);
      if (!entries) continue;
      for (const FileInfo& e : *entries) {
        if (!matchValid(compiled[k], decode(e.name, opts.foldCase))) continue;
        std::string p = winpath::Join(dir, e.name);
        if (last || e.isDir || (e.isSymlink && IsDirectory(p))) next.push_back(std::move(p));
      }
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace velmorant::fs

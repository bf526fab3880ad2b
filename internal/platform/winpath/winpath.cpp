/*
 * Works out the parts and relations of Windows paths from their text alone. volumeNameLen decides
 * where the volume ends, and Clean reduces what follows to one form. Join, Split, Key, EqualFold,
 * Rel and the cleaning form of IsWithin build on Clean, while Base, Ext, Elements and
 * TrimTrailingSeparators read the text as given. No state is kept between calls, so they may come
 * in any order.
 */
#include "internal/platform/winpath/winpath.h"

#include "internal/util/strings.h"

namespace velmorant::winpath {
namespace {

// IsWithin of the text as it stands, the folder itself included.
bool withinAsWritten(std::string_view path, std::string_view dir) {
  // The length test also keeps path[i] in range for the whole loop.
  if (dir.empty() || path.size() < dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i) {
    char a = path[i], b = dir[i];
    if (IsSeparator(b)) {
      if (!IsSeparator(a)) return false;
      continue;
    }
    if ((a & 0x80) || (b & 0x80)) {
      // Past ASCII: Unicode simple case folding of the rest of the prefix.
      if (!strutil::EqualFold(FromSlash(path.substr(i, dir.size() - i)), FromSlash(dir.substr(i))))
        return false;
      // The rest of the prefix was compared in one go, so only the boundary test below is left.
      break;
    }
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a) != lower(b)) return false;
  }
  // An equal prefix is not enough: for "c:\gamesx" in "c:\games" the next byte is 'x', so the
  // answer is false. A dir like "c:\" already ends at a boundary.
  return path.size() == dir.size() || IsSeparator(path[dir.size()]) || IsSeparator(dir.back());
}

// The length of a UNC volume: up to (not including) the separator after the
// share, `prefixLen` being where the host starts.
size_t uncLen(std::string_view path, size_t prefixLen) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      // In "\\srv\share\x", with prefixLen 2, the separators counted are at 5 and 11, so the
      // volume is the first 11 characters.
      if (++count == 2) return i;
    }
  }
  return path.size();
}

// Tries the volume forms in turn and returns 0 when none fits. The order matters: "\\." also
// begins with two separators, so the plain UNC rule, put first, would end the volume of
// "\\.\UNC\srv\share" after "UNC".
size_t volumeNameLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (withinAsWritten(path, "\\\\.\\UNC")) return uncLen(path, 8);
  if (withinAsWritten(path, "\\\\.") || withinAsWritten(path, "\\\\?") ||
      withinAsWritten(path, "\\??")) {
    // Past this test withinAsWritten has ensured a separator at index 3, so substr(4) is in range.
    if (path.size() == 3) return 3;
    // The component after the device prefix belongs to the volume.
    std::string_view rest = path.substr(4);
    for (size_t i = 0; i < rest.size(); ++i)
      if (IsSeparator(rest[i])) return 4 + i;
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return uncLen(path, 2);
  return 0;
}

bool isUNCVolume(size_t volLen) { return volLen > 2; }

// Whether Clean would give the path back as it stands: a drive, its root,
// then names joined by single backslashes, none of them "." or "..", and no
// separator at the end. Most paths a scan handles are already in this form.
bool cleanDrivePath(std::string_view p) {
  // A leading '/' is turned down because "/:\a" still has to become "\:\a".
  if (p.size() < 3 || p[0] == '/' || p[1] != ':' || p[2] != kSeparator) return false;
  if (p.size() == 3) return true;
  if (p.back() == kSeparator) return false;
  for (size_t i = 2; i < p.size(); ++i) {
    if (p[i] == '/') return false;
    if (p[i] != kSeparator) continue;
    // Not the last character, so a name follows.
    if (p[i + 1] == kSeparator) return false;
    if (p[i + 1] != '.') continue;
    const size_t j = i + 2;
    if (j == p.size() || p[j] == kSeparator) return false;                           // "."
    if (p[j] == '.' && (j + 1 == p.size() || p[j + 1] == kSeparator)) return false;  // ".."
  }
  return true;
}

}  // namespace

// Copies elements from path to out one at a time, lets ".." cut out back, then puts the volume in
// front. The volume only has its slashes turned, so its length is the same in input and result,
// which Rel relies on.
std::string Clean(std::string_view original) {
  if (cleanDrivePath(original)) return std::string(original);
  const size_t volLen = volumeNameLen(original);
  std::string_view path = original.substr(volLen);
  std::string vol = FromSlash(original.substr(0, volLen));
  if (path.empty()) {
    if (volLen > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) return vol;
    return vol + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of out that ".." may not cut into: the root, or the leading ".." elements
  // of a relative path. For "..\a\..\..\b" out goes "..", "..\a", "..", "..\..", "..\..\b".
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += kSeparator;
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != kSeparator) out.pop_back();
        // Drop the separator before the removed element too (it was added
        // with the element), unless that would touch the root.
        if (out.size() > dotdot && out.back() == kSeparator) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += kSeparator;
        out += "..";
        // Raising the limit keeps a later ".." from removing this one.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kSeparator;
      for (; r < n && !IsSeparator(path[r]); ++r) out += (path[r] == '/' ? kSeparator : path[r]);
    }
  }
  if (out.empty()) out = ".";
  if (volLen == 0) {
    // A relative first element holding ':' would read as a drive ("a:b"),
    // and "\??\" as a device root: keep both relative with ".\".
    size_t end = out.find(kSeparator);
    std::string_view first = std::string_view(out).substr(0, end);
    if (first.find(':') != std::string_view::npos) {
      // "x\..\a:b" has no volume but leaves "a:b" in out, so it comes back as ".\a:b".
      out.insert(0, ".\\");
    } else if (out.size() >= 3 && out[0] == kSeparator && out[1] == '?' && out[2] == '?' &&
               (out.size() == 3 || out[3] == kSeparator)) {
      out.insert(0, "\\.");
    }
  }
  return vol + out;
}

namespace {

// Builds one text and cleans it once at the end, so ".." in one element can remove a name from
// another. last is the last character written to b and decides how the next element is attached.
template <class Range>
std::string joinRange(const Range& elems) {
  std::string b;
  char last = 0;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // The first non-empty element goes in unchanged.
    } else if (IsSeparator(last)) {
      // No run of separators: that would start a UNC path.
      while (!e.empty() && IsSeparator(e.front())) e.remove_prefix(1);
      if (b.size() == 1 && e.starts_with("??") && (e.size() == 2 || IsSeparator(e[2]))) b += ".\\";
    } else if (last == ':') {
      // "C:" + "f" stays drive-relative ("C:f").
    } else {
      b += kSeparator;
      // Set even when e is empty, so that "a", "", "b" does not get a second separator.
      last = kSeparator;
    }
    if (!e.empty()) {
      b += e;
      last = e.back();
    }
  }
  // Clean would turn the empty text into ".".
  if (b.empty()) return "";
  return Clean(b);
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> elems) { return joinRange(elems); }

std::string JoinAll(const std::vector<std::string>& elems) { return joinRange(elems); }

std::string Dir(std::string_view path) {
  const size_t volLen = volumeNameLen(path);
  size_t i = path.size();
  while (i > volLen && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(volLen, i - volLen));
  // A "." appended to "\\srv\share" would change the name of the share.
  if (dir == "." && isUNCVolume(volLen)) return FromSlash(path.substr(0, volLen));
  return FromSlash(path.substr(0, volLen)) + dir;
}

std::string Base(std::string_view path) {
  // Tested before the stripping, because a path made of separators alone also ends up empty but
  // must give "\".
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

// Scans back from the end and stops at a separator, so the dot in "C:\a.b\c" is not seen. A name
// whose only dot comes first, such as ".hidden", is returned whole.
std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string VolumeName(std::string_view path) {
  return FromSlash(path.substr(0, volumeNameLen(path)));
}

bool IsAbs(std::string_view path) {
  const size_t l = volumeNameLen(path);
  if (l == 0) return false;
  // A non-zero volume length means at least two characters, so both indexes exist.
  if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  path.remove_prefix(l);
  return !path.empty() && IsSeparator(path[0]);
}

std::string TrimTrailingSeparators(std::string_view path, Root root) {
  // With Root::Keep, one separator right after the volume (or at the start)
  // stays: the root.
  const size_t keep = root == Root::Keep ? volumeNameLen(path) + 1 : 0;
  // For "C:\\" keep is 3, so end goes from 4 to 3 and one separator is left. For "C:" keep lies
  // past the end and nothing is cut.
  size_t end = path.size();
  while (end > keep && IsSeparator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

// A bare drive has a key of its own: "C:" cleans to "C:." and gives "c:.", not the "c:" of its
// root.
std::string Key(std::string_view path) {
  std::string clean = Clean(path);
  size_t end = clean.size();
  while (end > 0 && IsSeparator(clean[end - 1])) --end;  // TrimTrailingSeparators, Root::Drop
  clean.resize(end);
  return strutil::ToLower(clean);
}

bool EqualFold(std::string_view a, std::string_view b) {
  return strutil::EqualFold(TrimTrailingSeparators(Clean(a), Root::Keep),
                            TrimTrailingSeparators(Clean(b), Root::Keep));
}

namespace {

// IsWithin of the cleaned paths, element by element.
bool withinCleaned(std::string_view path, std::string_view dir, bool self) {
  std::string p = Clean(path);
  std::string pre = Clean(dir);
  std::string pv = VolumeName(p), prev = VolumeName(pre);
  // Split leaves the volume out, so without this test "d:\games\foo" would count as within
  // "c:\games".
  if (!strutil::EqualFold(pv, prev)) return false;
  // The view is taken from p itself; p.substr would return a temporary string and leave it
  // dangling.
  std::string_view prest = std::string_view(p).substr(pv.size());
  std::string_view rest = std::string_view(pre).substr(prev.size());
  // A UNC or device volume is always rooted ("\\srv\share" == "\\srv\share\").
  const bool pRooted = isUNCVolume(pv.size()) || (!prest.empty() && prest[0] == kSeparator);
  const bool rRooted = isUNCVolume(prev.size()) || (!rest.empty() && rest[0] == kSeparator);
  if (pRooted != rRooted) return false;
  std::vector<std::string> pe = Split(p), re = Split(pre);
  // Split gives {"."} for a bare "C:". As an empty list it has nothing to match, so "c:x" is
  // within "c:".
  if (re.size() == 1 && re[0] == "." && !rRooted) re.clear();
  if (pe.size() == 1 && pe[0] == "." && !pRooted) pe.clear();
  // This also keeps pe[i] in range below.
  if (re.size() > pe.size() || (!self && re.size() == pe.size())) return false;
  for (size_t i = 0; i < re.size(); ++i)
    if (!strutil::EqualFold(pe[i], re[i])) return false;
  return true;
}

}  // namespace

bool IsWithin(std::string_view path, std::string_view dir, Within how) {
  // Has to come before the cleaning, which would make "." of an empty dir.
  if (dir.empty()) return false;
  if (how.clean) return withinCleaned(path, dir, how.self);
  return (how.self || path.size() > dir.size()) && withinAsWritten(path, dir);
}

std::vector<std::string> Split(std::string_view path) {
  std::string c = Clean(path);
  std::string_view rest = std::string_view(c).substr(volumeNameLen(c));
  std::vector<std::string> out;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(kSeparator, start);
    if (end == std::string_view::npos) end = rest.size();
    // The root separator yields an empty piece, skipped here. The others are copied because rest
    // points into the local c.
    if (end > start) out.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t i = volumeNameLen(path); i < path.size();) {
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j])) ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The bytes of a multi-byte UTF-8 character are 0x80 or above, so a byte-wise swap cannot damage
// one.
std::string ToSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string FromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  const std::string baseVol = VolumeName(basepath);
  const std::string targVol = VolumeName(targpath);
  std::string baseC = Clean(basepath);
  std::string targC = Clean(targpath);
  if (strutil::EqualFold(targC, baseC)) return std::string(".");
  std::string base = baseC.substr(baseVol.size());
  std::string targ = targC.substr(targVol.size());
  // The current folder has no element to climb out of: "C:" to "C:x" gives "x".
  if (base == ".") {
    base.clear();
  } else if (base.empty() && isUNCVolume(volumeNameLen(baseVol))) {
    base = std::string(1, kSeparator);
  }
  const bool baseSlashed = !base.empty() && base[0] == kSeparator;
  const bool targSlashed = !targ.empty() && targ[0] == kSeparator;
  auto fail = [&] { return Fail(Errorf("Rel: can't make {} relative to {}", targpath, basepath)); };
  if (baseSlashed != targSlashed || !strutil::EqualFold(baseVol, targVol)) return fail();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != kSeparator) ++bi;
    while (ti < tl && targ[ti] != kSeparator) ++ti;
    if (!strutil::EqualFold(std::string_view(targ).substr(t0, ti - t0),
                            std::string_view(base).substr(b0, bi - b0)))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the folder that ".." climbed out of is not known, so no way back can be written.
  // Clean leaves ".." only at the front, so checking the first differing element is enough.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    std::string out = "..";
    // One ".." for the first unmatched element and one for each separator after it: from
    // "C:\a\b\c" to "C:\x" this makes "..\..\..", then "\x" is added.
    for (size_t i = b0; i < bl; ++i)
      if (base[i] == kSeparator) out += "\\..";
    if (t0 != tl) {
      out += kSeparator;
      out += targ.substr(t0);
    }
    return out;
  }
  // The whole base matched, and the rest of the target keeps its own letter case.
  return targ.substr(t0);
}

}  // namespace velmorant::winpath

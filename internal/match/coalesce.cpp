/*
 * Replaces neighbouring save candidates by their common parent folder. Each candidate is given the
 * folder just below the last known namespace in its path, and candidates that agree on it form a
 * group. A group of two or more is reduced to the leading segments its paths share, and the sizes
 * on disk then decide whether that parent stands in for them. When a check fails, the group's
 * members pass through unchanged.
 */
#include "internal/match/coalesce.h"

#include <array>
#include <map>

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// Path tails that start a save namespace, lower-cased (matching ignores
// case). Each begins with a separator, so an occurrence starts on a segment
// boundary.
constexpr std::array<std::string_view, 18> saveNamespaces = {
    "\\appdata\\local\\locallow",
    "\\appdata\\locallow",
    "\\appdata\\local",
    "\\appdata\\roaming",
    "\\saved games",
    "\\documents\\my games",
    "\\documents",
    "\\public",
    "\\steamapps\\common",
    "\\steamlibrary\\steamapps\\common",
    "\\gog galaxy\\games",
    "\\gog games",
    "\\epic games",
    "\\origin games",
    "\\ubisoft games",
    "\\battle.net",
    "\\xboxgames",
    "\\games",
};

// The cleaned form namespaceDir and commonParentSegments work on: no
// trailing separator, even after a drive root.
std::string cleanNoTrailing(std::string_view path) {
  return winpath::TrimTrailingSeparators(winpath::Clean(path), winpath::Root::Drop);
}

// The candidates that share one namespace folder, in input order.
struct group {
  std::vector<pathCand> members;
};

// A path that cannot be read counts as 0 bytes, which makes folding less likely, not more.
int64_t candidateBytes(const pathCand& c) {
  auto st = fs::Stat(c.path);
  if (!st) return 0;
  return st->isDir ? fs::DirSizeAndCount(c.path).bytes : st->size;
}

}  // namespace

std::string namespaceDir(std::string_view path) {
  const std::string p = cleanNoTrailing(path);
  // ASCII lower-casing keeps byte positions; the namespaces are ASCII.
  const std::string lower = strutil::ToLowerASCII(p);
  size_t end = std::string::npos;
  for (std::string_view ns : saveNamespaces) {
    for (size_t at = lower.find(ns); at != std::string::npos; at = lower.find(ns, at + 1)) {
      const size_t e = at + ns.size();
      // The name must end at a segment boundary: "\games" is not found in "D:\GamesOld\X".
      if (e < lower.size() && !winpath::IsSeparator(lower[e])) continue;
      // The match that ends furthest right wins, whatever its place in the table: in
      // …\Documents\My Games\Studio both "\documents" and "\documents\my games" match, and the
      // longer one sets the end.
      if (end == std::string::npos || e > end) end = e;
    }
  }
  if (end == std::string::npos) return "";
  size_t rest = end;
  while (rest < p.size() && winpath::IsSeparator(p[rest])) ++rest;
  if (rest == p.size()) return "";
  size_t cut = p.find_first_of("\\/", rest);
  if (cut == std::string::npos) cut = p.size();
  // For D:\Games\Foo\Saves the namespace ends at 8 and the next segment runs from 9 to 12, which
  // gives D:\Games\Foo.
  return p.substr(0, end) + "\\" + p.substr(rest, cut - rest);
}

// Since empty segments are kept, joinSegments restores a leading "\\" of a network path.
std::vector<std::string> splitPathSegments(std::string_view path) {
  const std::string s = winpath::FromSlash(path);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find('\\', start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string joinSegments(const std::vector<std::string>& segments) {
  if (segments.empty()) return "";
  if (segments.size() == 1) return segments[0];
  return strutil::Join(segments, "\\");
}

std::vector<std::string> commonParentSegments(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> prefix = splitPathSegments(cleanNoTrailing(paths[0]));
  for (size_t i = 1; i < paths.size(); ++i) {
    const std::vector<std::string> segs = splitPathSegments(cleanNoTrailing(paths[i]));
    size_t n = 0;
    while (n < prefix.size() && n < segs.size() && strutil::EqualFold(prefix[n], segs[n])) ++n;
    // Whole segments are compared, so Save1 and Save2 share nothing at their level. `n` is at most
    // the current length, so this can only shorten the prefix.
    prefix.resize(n);
    if (prefix.empty()) return {};
  }
  return prefix;
}

std::vector<pathCand> coalesceByNamespace(const std::vector<pathCand>& cands) {
  // Groups in the order of their first member; a candidate outside every
  // namespace is a group of its own.
  std::vector<group> groups;
  // Maps the case-folded namespace folder to an index in `groups`; a pointer would dangle when the
  // vector grows.
  std::map<std::string, size_t> byKey;
  for (const pathCand& c : cands) {
    const std::string ns = namespaceDir(c.path);
    if (ns.empty()) {
      groups.push_back({{c}});
      continue;
    }
    // groups.size() is read before the new group is appended, so it is the index that group gets.
    auto [it, fresh] = byKey.try_emplace(strutil::ToLower(ns), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].members.push_back(c);
  }

  std::vector<pathCand> out;
  auto passThrough = [&](const group& g) {
    out.insert(out.end(), g.members.begin(), g.members.end());
  };
  for (const group& g : groups) {
    // A lone member keeps its own path: one file is not widened to its folder here.
    if (g.members.size() < 2) {
      passThrough(g);
      continue;
    }
    std::vector<std::string> paths;
    for (const auto& m : g.members) paths.push_back(m.path);
    const std::string parent = joinSegments(commonParentSegments(paths));
    if (parent.empty()) {
      passThrough(g);
      continue;
    }
    auto st = fs::Stat(parent);
    if (!st || !st->isDir) {
      passThrough(g);
      continue;
    }
    // Nested members would be counted twice; entryCandidates drops descendants before it calls
    // this.
    int64_t memberBytes = 0;
    for (const auto& m : g.members) memberBytes += candidateBytes(m);
    const int64_t parentBytes = fs::DirSizeAndCount(parent).bytes;
    // Both limits must be passed to keep the members apart. Members of 10 MiB in a parent of 120
    // MiB stay apart: 110 MiB more, and over 30. Members of 60 MiB in a parent of 170 MiB are
    // folded: also 110 MiB more, but not over 180.
    if (parentBytes - memberBytes > kCoalesceExcessBytes && parentBytes > 3 * memberBytes) {
      passThrough(g);
      continue;
    }
    out.push_back({parent, true});
  }
  return out;
}

}  // namespace velmorant::match

#include "internal/match/glob.h"

#include "internal/match/utf32.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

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

// The elements of `path` after its volume, separators of both kinds.
std::vector<std::string_view> elementsAfter(std::string_view path, size_t from) {
  std::vector<std::string_view> out;
  for (size_t i = from; i < path.size();) {
    size_t j = path.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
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
  for (std::string_view e : elementsAfter(pattern, volume.size())) elems.emplace_back(e);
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

namespace {

// A name the path cleaning may change, a relative step or a glob element:
// the listings do not answer for a path holding one.
bool listable(std::string_view elem) {
  return elem != "." && elem != ".." && !hasGlobMeta(elem) && !elem.ends_with('.') &&
         !elem.ends_with(' ');
}

void appendElement(std::string& dir, std::string_view elem) {
  if (!dir.ends_with('\\')) dir += '\\';
  dir += elem;
}

}  // namespace

bool leadingFolders::mayExist(std::string_view path) {
  const std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':') return true;
  const std::vector<std::string_view> elems = elementsAfter(path, volume.size());
  // A relative step anywhere may cancel a missing name before it.
  for (std::string_view e : elems)
    if (e == "." || e == "..") return true;
  std::string dir = volume + "\\";
  for (std::string_view elem : elems) {
    // Names the path cleaning may change are left to the stat as well.
    if (!listable(elem)) return true;
    const names* listed = listing(dir);
    if (!listed) return true;
    if (!listed->contains(strutil::FoldCase(elem))) return false;
    appendElement(dir, elem);
  }
  return true;
}

std::optional<fs::FileInfo> leadingFolders::stat(std::string_view path) {
  auto asked = [&] { return statThrough(nullptr, path); };
  const std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':') return asked();
  const std::vector<std::string_view> elems = elementsAfter(path, volume.size());
  if (elems.empty()) return asked();
  std::string dir = volume + "\\";
  for (size_t i = 0; i < elems.size(); ++i) {
    if (!listable(elems[i])) return asked();
    if (i + 1 < elems.size()) appendElement(dir, elems[i]);
  }
  auto it = listings_.find(dir);
  if (it == listings_.end() || !it->second) return asked();
  auto entry = it->second->find(strutil::FoldCase(elems.back()));
  if (entry == it->second->end() || !entry->second || entry->second->isSymlink) return asked();
  return entry->second;
}

const leadingFolders::names* leadingFolders::listing(const std::string& dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) {
    std::optional<names> listed;
    if (auto entries = fs::ReadDir(dir)) {
      listed.emplace();
      for (fs::FileInfo& e : *entries) {
        auto [at, fresh] = listed->try_emplace(strutil::FoldCase(e.name), e);
        if (!fresh) at->second.reset();
      }
    }
    it = listings_.emplace(dir, std::move(listed)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace velmorant::match

#include "internal/match/glob.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::match {

std::vector<std::string> expandGlobs(std::string_view text) {
  if (!fs::HasGlobMeta(text)) return {std::string(text)};
  auto found = fs::Glob(text);
  return found ? std::move(*found) : std::vector<std::string>{};
}

namespace {

// A name the path cleaning may change, a relative step or a glob element:
// the listings do not answer for a path holding one.
bool listable(std::string_view elem) {
  return elem != "." && elem != ".." && !fs::HasGlobMeta(elem) && !elem.ends_with('.') &&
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
  const std::vector<std::string_view> elems = winpath::Elements(path);
  // A relative step anywhere may cancel a missing name before it.
  for (std::string_view e : elems)
    if (e == "." || e == "..") return true;
  if (volume != chainVolume_) {
    chain_.clear();
    chainVolume_ = volume;
  }
  size_t i = 0;
  while (i < elems.size() && i < chain_.size() && chain_[i] == elems[i]) ++i;
  chain_.resize(i);
  std::string dir = volume + "\\";
  for (size_t k = 0; k < i; ++k) appendElement(dir, elems[k]);
  for (; i < elems.size(); ++i) {
    const std::string_view elem = elems[i];
    // Names the path cleaning may change are left to the stat as well.
    if (!listable(elem)) return true;
    const names* listed = listing(dir);
    if (!listed) return true;
    if (!listed->contains(strutil::FoldCase(elem))) return false;
    chain_.emplace_back(elem);
    appendElement(dir, elem);
  }
  return true;
}

std::optional<fs::FileInfo> leadingFolders::stat(std::string_view path) {
  auto asked = [&] { return statThrough(nullptr, path); };
  const std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':') return asked();
  const std::vector<std::string_view> elems = winpath::Elements(path);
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

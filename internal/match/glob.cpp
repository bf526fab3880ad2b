#include "internal/match/glob.h"

#include <atomic>
#include <mutex>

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

// The leading elements, as written, of the last path a thread asked of a
// leadingFolders that were found in their folders' listings, and that path's
// volume. The listings never change, so the next path sharing them needs only
// its other elements looked up (a pass asks about many paths under the same
// folders).
struct elementChain {
  uint64_t owner = 0;
  std::string volume;
  std::vector<std::string> elems;
};
thread_local elementChain threadChain;
// The folders a thread has used, by path, of the leadingFolders `owner`.
struct threadFolders {
  uint64_t owner = 0;
  std::unordered_map<std::string, void*> seen;
};
thread_local threadFolders threadFolderCache;
std::atomic<uint64_t> lastFoldersID{0};

}  // namespace

leadingFolders::leadingFolders() : id_(++lastFoldersID) {}

bool leadingFolders::mayExist(std::string_view path) {
  const std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':') return true;
  const std::vector<std::string_view> elems = winpath::Elements(path);
  // A relative step anywhere may cancel a missing name before it.
  for (std::string_view e : elems)
    if (e == "." || e == "..") return true;
  elementChain& chain = threadChain;
  std::vector<std::string>& chained = chain.elems;
  if (chain.owner != id_ || volume != chain.volume) {
    chained.clear();
    chain.owner = id_;
    chain.volume = volume;
  }
  size_t i = 0;
  while (i < elems.size() && i < chained.size() && chained[i] == elems[i]) ++i;
  chained.resize(i);
  std::string dir = volume + "\\";
  for (size_t k = 0; k < i; ++k) appendElement(dir, elems[k]);
  for (; i < elems.size(); ++i) {
    const std::string_view elem = elems[i];
    // Names the path cleaning may change are left to the stat as well.
    if (!listable(elem)) return true;
    const names* listed = listing(dir);
    if (!listed) return true;
    if (!listed->contains(strutil::FoldCase(elem))) return false;
    chained.emplace_back(elem);
    appendElement(dir, elem);
  }
  return true;
}

std::optional<fs::FileInfo> leadingFolders::stat(std::string_view path) {
  return statThrough(nullptr, path);
}

leadingFolders::folder* leadingFolders::find(const std::string& dir) {
  threadFolders& mine = threadFolderCache;
  if (mine.owner != id_) {
    mine.owner = id_;
    mine.seen.clear();
  }
  if (auto it = mine.seen.find(dir); it != mine.seen.end()) return static_cast<folder*>(it->second);
  std::lock_guard lock(mu_);
  auto it = listings_.find(dir);
  if (it == listings_.end()) return nullptr;
  mine.seen.emplace(dir, it->second.get());
  return it->second.get();
}

// Lists `dir` into `f` unless a thread has done so. Every thread that asks
// runs the same read, so the first to come lists the folder, whichever path
// brought it: one that only waited would leave the folder unlisted for all.
void leadingFolders::readOnce(folder& f, const std::string& dir) {
  std::call_once(f.read, [&] {
    if (auto entries = fs::ReadDirTypes(dir)) {
      f.listed.emplace();
      f.listed->reserve(entries->size());
      for (const fs::FileInfo& e : *entries) f.listed->insert(strutil::FoldCase(e.name));
    }
  });
}

const leadingFolders::names* leadingFolders::listing(const std::string& dir) {
  folder* f = find(dir);
  if (!f) {
    {
      std::lock_guard lock(mu_);
      auto& slot = listings_[dir];
      if (!slot) slot = std::make_unique<folder>();
      f = slot.get();
    }
    threadFolderCache.seen.emplace(dir, f);
  }
  readOnce(*f, dir);
  return f->listed ? &*f->listed : nullptr;
}

}  // namespace velmorant::match

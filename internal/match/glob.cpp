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

leadingFolders::leadingFolders()
    : own_(std::make_unique<folderListings>()), listings_(own_.get()) {}

leadingFolders::leadingFolders(folderListings& shared) : listings_(&shared) {}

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
  while (i < elems.size() && i < chain_.size() && chain_[i].name == elems[i]) ++i;
  // Where the chain parts from the path, both name entries of one folder.
  const names* at = i < chain_.size() ? chain_[i].in : nullptr;
  chain_.resize(i);
  std::string dir = volume + "\\";
  for (size_t k = 0; k < i; ++k) appendElement(dir, elems[k]);
  for (; i < elems.size(); ++i) {
    const std::string_view elem = elems[i];
    // Names the path cleaning may change are left to the stat as well.
    if (!listable(elem)) return true;
    const names* listed = at ? at : listings_->read(dir);
    at = nullptr;
    if (!listed) return true;
    if (!listed->contains(strutil::FoldCase(elem))) return false;
    chain_.push_back({std::string(elem), listed});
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
  const names* listed = listings_->readAlready(dir);
  if (!listed) return asked();
  auto entry = listed->find(strutil::FoldCase(elems.back()));
  if (entry == listed->end() || !entry->second || entry->second->isSymlink) return asked();
  return entry->second;
}

folderListings::shard& folderListings::shardOf(const std::string& dir) {
  return shards_[std::hash<std::string>{}(dir) % shards_.size()];
}

const folderListings::names* folderListings::read(const std::string& dir) {
  slot* s = nullptr;
  {
    shard& sh = shardOf(dir);
    std::lock_guard lock(sh.mu);
    std::unique_ptr<slot>& held = sh.slots[dir];
    if (!held) held = std::make_unique<slot>();
    s = held.get();
  }
  std::call_once(s->once, [&] {
    if (auto entries = fs::ReadDir(dir)) {
      s->listed.emplace();
      for (fs::FileInfo& e : *entries) {
        auto [at, fresh] = s->listed->try_emplace(strutil::FoldCase(e.name), e);
        if (!fresh) at->second.reset();
      }
    }
    s->done.store(true, std::memory_order_release);
  });
  return s->listed ? &*s->listed : nullptr;
}

const folderListings::names* folderListings::readAlready(const std::string& dir) {
  slot* s = nullptr;
  {
    shard& sh = shardOf(dir);
    std::lock_guard lock(sh.mu);
    auto it = sh.slots.find(dir);
    if (it == sh.slots.end()) return nullptr;
    s = it->second.get();
  }
  if (!s->done.load(std::memory_order_acquire)) return nullptr;
  return s->listed ? &*s->listed : nullptr;
}

}  // namespace velmorant::match

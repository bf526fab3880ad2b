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
  folder* at = &volumes_[volume];
  for (size_t i = 0; i < elems.size(); ++i) {
    const std::string_view elem = elems[i];
    // Names the path cleaning may change are left to the stat as well.
    if (!listable(elem)) return true;
    if (auto it = at->found.find(elem); it != at->found.end()) {
      at = &it->second;
      continue;
    }
    if (!at->read) {
      std::string dir = volume + "\\";
      for (size_t k = 0; k < i; ++k) appendElement(dir, elems[k]);
      at->listing = listings_->read(dir);
      at->read = true;
    }
    if (!at->listing) return true;
    if (!at->listing->contains(strutil::FoldCase(elem))) return false;
    at = &at->found.try_emplace(std::string(elem)).first->second;
  }
  return true;
}

std::optional<fs::FileInfo> leadingFolders::stat(std::string_view path) {
  auto asked = [&] { return statThrough(nullptr, path); };
  const std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':') return asked();
  const std::vector<std::string_view> elems = winpath::Elements(path);
  if (elems.empty()) return asked();
  for (std::string_view e : elems)
    if (!listable(e)) return asked();
  // The listing of the path's folder: this object's when it found that
  // folder, else one another object read.
  const names* listed = nullptr;
  if (auto v = volumes_.find(volume); v != volumes_.end()) {
    const folder* at = &v->second;
    size_t i = 0;
    for (; i + 1 < elems.size(); ++i) {
      auto it = at->found.find(elems[i]);
      if (it == at->found.end()) break;
      at = &it->second;
    }
    if (i + 1 == elems.size() && at->read) listed = at->listing;
  }
  if (!listed) {
    std::string dir = volume + "\\";
    for (size_t i = 0; i + 1 < elems.size(); ++i) appendElement(dir, elems[i]);
    listed = listings_->readAlready(dir);
  }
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

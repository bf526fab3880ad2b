// The folder cache of path resolution and the case-insensitive name search
// that it serves.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "internal/platform/machine/machine_internal.h"
#include "internal/util/carry.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace detail {

// A folder's entries for the case-insensitive search: (case-folded name,
// name) sorted, so that the first entry of a folded name holds the spelling
// first in byte order, the one the search answers with.
class FoldedNames {
 public:
  FoldedNames() = default;
  explicit FoldedNames(const std::vector<ListedName>& names) {
    entries_.reserve(names.size());
    for (const ListedName& n : names) entries_.emplace_back(strutil::FoldCase(n.name), n.name);
    std::sort(entries_.begin(), entries_.end());
  }
  // The names of a directory read, in its order.
  explicit FoldedNames(std::vector<std::string> names) {
    entries_.reserve(names.size());
    for (std::string& n : names) {
      std::string folded = strutil::FoldCase(n);
      entries_.emplace_back(std::move(folded), std::move(n));
    }
    std::sort(entries_.begin(), entries_.end());
  }
  // A name the folder has now / no longer has.
  void Add(std::string_view name) {
    std::pair<std::string, std::string> e(strutil::FoldCase(name), name);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), e);
    if (at == entries_.end() || *at != e) entries_.insert(at, std::move(e));
  }
  void Remove(std::string_view name) {
    const std::pair<std::string, std::string> e(strutil::FoldCase(name), name);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), e);
    if (at != entries_.end() && *at == e) entries_.erase(at);
  }
  // The spelling of folded name `key` first in byte order; "" when none.
  std::string Answer(const std::string& key) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, const std::string& k) { return e.first < k; });
    return at == entries_.end() || at->first != key ? "" : at->second;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace detail

namespace {

using detail::FoldedNames;

// The whole listing of a host folder; false when it cannot be listed.
bool readListing(const std::string& dir, FoldedNames& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  out = FoldedNames(std::move(names));
  return true;
}

// The entry of `dir` equal to `name` ignoring case, read from the disk.
std::string searchFolder(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (strutil::EqualFold(n, name) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

// "/a/b" -> {"/a", "b"}; "/b" -> {"/", "b"}.
std::pair<std::string, std::string> splitHost(std::string_view host) {
  while (host.size() > 1 && host.back() == '/') host.remove_suffix(1);
  const size_t cut = host.rfind('/');
  if (cut == std::string_view::npos) return {"", std::string(host)};
  return {cut == 0 ? "/" : std::string(host.substr(0, cut)), std::string(host.substr(cut + 1))};
}

// {"/a", "b"} -> "/a/b"; {"/", "b"} -> "/b".
std::string joinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

const std::string& keyOf(const std::string& key) { return key; }
template <class V>
const std::string& keyOf(const std::pair<const std::string, V>& entry) {
  return entry.first;
}

// Erases every host path below `self` ("/a/b/...", not "/a/b" itself) from
// the ordered set or map `keys`, where they form one range.
template <class Ordered>
void eraseBelow(Ordered& keys, const std::string& self) {
  const std::string below = self == "/" ? "/" : self + "/";
  auto from = keys.lower_bound(below);
  auto to = from;
  while (to != keys.end() && keyOf(*to).starts_with(below)) ++to;
  keys.erase(from, to);
}

}  // namespace

struct FolderCache::Impl {
  // What is known of one host folder's entries.
  struct Folder {
    // The names and kinds as fs read them whole, for as long as no change
    // in the folder is noted; shared with the callers that list it.
    std::shared_ptr<const std::vector<ListedName>> kinds;
    // The search's listing. Left unbuilt while `kinds` holds the same
    // entries (most folders read whole are never searched), and built from
    // them on the first search or change.
    std::optional<FoldedNames> search;

    const FoldedNames& Search() {
      if (!search) search.emplace(*kinds);
      return *search;
    }
  };
  // The cache's state of the host folders whose paths hash to one shard:
  // the threads of a pass look up and offer many folders at once, each
  // under its own shard's lock. Look-ups share it; changes and new
  // listings take it alone. A call locks one shard at a time.
  struct Shard {
    mutable std::shared_mutex mu;
    // Host folder -> what is known of it: a listing to search (kinds alone
    // stand for one) and perhaps its kinds. Ordered, so that a folder and
    // everything below it ("/a/b", "/a/b/...") can be dropped as one range.
    std::map<std::string, Folder> folders;
    // Host folder -> how often a change in it was noted, cached or not: a
    // listing read while a change was noted may miss it and is not kept. A
    // folder not here has had none.
    std::unordered_map<std::string, uint64_t> changes;
    // Host folders found missing under their own spelling, their parent
    // there; ordered, so that everything below a folder is one range.
    std::set<std::string> missing;
    // Host folder -> how often fs offered a whole listing of it.
    std::unordered_map<std::string, int64_t> offered;

    uint64_t changesIn(const std::string& dir) const {  // under `mu`, either way
      auto it = changes.find(dir);
      return it == changes.end() ? 0 : it->second;
    }
  };
  static constexpr size_t kShards = 16;
  std::array<Shard, kShards> shards;
  // Changes noted in all: a folder found missing while one was noted may
  // exist by now and is not kept. A change counts itself before it drops
  // what it makes untrue, and a folder is kept missing only under its
  // shard's lock after the count is compared, so that one found missing
  // just before a change is either refused or dropped by it.
  std::atomic<uint64_t> generation{0};
  std::atomic<int64_t> reads{0};
  // Tells this cache from every other made in the process (CurrentFolderCacheStamp).
  const uint64_t serial = ++lastSerial;
  static inline std::atomic<uint64_t> lastSerial{0};
  bool trustMissing = false;

  Shard& shardOf(const std::string& dir) { return shards[std::hash<std::string>{}(dir) % kShards]; }
  const Shard& shardOf(const std::string& dir) const {
    return shards[std::hash<std::string>{}(dir) % kShards];
  }

  uint64_t Stamp(const std::string& dir) const {
    const Shard& sh = shardOf(dir);
    std::shared_lock lock(sh.mu);
    return sh.changesIn(dir);
  }

  void Offer(const std::string& dir, std::vector<ListedName> names, uint64_t stamp) {
    auto byName = [](const ListedName& a, const ListedName& b) { return a.name < b.name; };
    if (!std::is_sorted(names.begin(), names.end(), byName))
      std::sort(names.begin(), names.end(), byName);
    auto kept = std::make_shared<const std::vector<ListedName>>(std::move(names));
    Shard& sh = shardOf(dir);
    std::unique_lock lock(sh.mu);
    sh.offered[dir]++;
    if (sh.changesIn(dir) != stamp) return;
    Folder& f = sh.folders[dir];
    // A search listing kept from before stays as it was; kinds alone stand
    // for a new one.
    if (!f.search && f.kinds) f.Search();
    f.kinds = std::move(kept);
  }

  std::shared_ptr<const std::vector<ListedName>> Kinds(const std::string& dir) const {
    const Shard& sh = shardOf(dir);
    std::shared_lock lock(sh.mu);
    auto it = sh.folders.find(dir);
    return it == sh.folders.end() ? nullptr : it->second.kinds;
  }

  std::string Find(const std::string& dir, std::string_view name) {
    const std::string key = strutil::FoldCase(name);
    Shard& sh = shardOf(dir);
    uint64_t before = 0;
    bool unbuilt = false;
    {
      std::shared_lock lock(sh.mu);
      auto it = sh.folders.find(dir);
      if (it == sh.folders.end()) {
        before = sh.changesIn(dir);
      } else if (it->second.search) {
        return it->second.search->Answer(key);
      } else {
        unbuilt = true;
      }
    }
    if (unbuilt) {
      // Kinds read whole and not searched yet: their listing is built once.
      std::unique_lock lock(sh.mu);
      if (auto it = sh.folders.find(dir); it != sh.folders.end())
        return it->second.Search().Answer(key);
      before = sh.changesIn(dir);  // dropped meanwhile
    }
    FoldedNames fresh;
    reads++;
    if (!readListing(dir, fresh)) return "";
    std::string found = fresh.Answer(key);
    std::unique_lock lock(sh.mu);
    if (sh.changesIn(dir) == before)
      sh.folders.try_emplace(dir, Folder{.search = std::move(fresh)});
    return found;
  }

  bool KnownMissing(const std::string& dir) const {
    const Shard& sh = shardOf(dir);
    std::shared_lock lock(sh.mu);
    return sh.missing.contains(dir);
  }

  void NoteMissing(const std::string& dir, uint64_t stamp) {
    Shard& sh = shardOf(dir);
    std::unique_lock lock(sh.mu);
    if (generation.load() == stamp) sh.missing.insert(dir);
  }

  // A change of the entry at host path `self`: counted, and nothing
  // remembered missing below it stays; with `dropBelow`, no listing below
  // it either.
  void changing(const std::string& self, bool dropBelow) {
    generation++;
    for (Shard& sh : shards) {
      std::unique_lock lock(sh.mu);
      eraseBelow(sh.missing, self);
      if (dropBelow) eraseBelow(sh.folders, self);
    }
  }

  // Applies `edit` to the search listing of `dir` if one is kept; its kinds
  // are dropped.
  template <class Edit>
  void editListing(const std::string& dir, Edit&& edit) {
    Shard& sh = shardOf(dir);
    std::unique_lock lock(sh.mu);
    sh.changes[dir]++;
    if (auto it = sh.folders.find(dir); it != sh.folders.end()) {
      Folder& f = it->second;
      f.Search();
      f.kinds.reset();
      edit(*f.search);
    }
  }

  void Created(std::string_view host, bool emptyFolder) {
    auto [dir, name] = splitHost(host);
    if (name.empty()) return;
    const std::string self = joinHost(dir, name);
    // The entry and every folder above it exist now; what is below it (a
    // folder renamed here) may too.
    changing(self, false);
    for (std::string up = self; !up.empty() && up != "/";) {
      Shard& sh = shardOf(up);
      {
        std::unique_lock lock(sh.mu);
        sh.missing.erase(up);
      }
      up = splitHost(up).first;
    }
    editListing(dir, [&](FoldedNames& l) { l.Add(name); });
    if (emptyFolder) {
      Shard& sh = shardOf(self);
      std::unique_lock lock(sh.mu);
      sh.changes[self]++;
      Folder& f = sh.folders[self];
      f.search.emplace();
      f.kinds = std::make_shared<const std::vector<ListedName>>();
    }
  }

  void Removed(std::string_view host) {
    auto [dir, name] = splitHost(host);
    if (name.empty()) return;
    const std::string self = joinHost(dir, name);
    // A folder remembered missing below it had it for its parent. The entry
    // may have been a folder: nothing cached below it stays.
    changing(self, true);
    {
      // A listing of it being read meanwhile is not kept. (One of a folder
      // below it may be: it is only asked for once that folder exists again,
      // and a folder made again through fs is noted as empty.)
      Shard& sh = shardOf(self);
      std::unique_lock lock(sh.mu);
      sh.folders.erase(self);
      sh.changes[self]++;
    }
    editListing(dir, [&](FoldedNames& l) { l.Remove(name); });
  }
};

namespace {
// This thread's cache (a ResolveScope's); the threads that a pass starts
// through util::ParallelFor or util::Carrying take it along.
const util::CarriedSlot& cacheSlot() {
  static const util::CarriedSlot slot;
  return slot;
}
FolderCache::Impl* current() { return static_cast<FolderCache::Impl*>(cacheSlot().Get()); }
}  // namespace

FolderCache::FolderCache(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->trustMissing = mode == kTrustMissing;
}
FolderCache::~FolderCache() = default;

int64_t FolderCache::Listings() const { return impl_->reads.load(); }

int64_t FolderCache::Reads(std::string_view hostFolder) const {
  const std::string dir(hostFolder);
  const Impl::Shard& sh = impl_->shardOf(dir);
  std::shared_lock lock(sh.mu);
  auto it = sh.offered.find(dir);
  return it == sh.offered.end() ? 0 : it->second;
}

ResolveScope::ResolveScope(FolderCache& cache)
    : previous_(static_cast<FolderCache::Impl*>(cacheSlot().Set(cache.impl_.get()))) {}
ResolveScope::~ResolveScope() { cacheSlot().Set(previous_); }

void NoteCreated(std::string_view hostPath, bool emptyFolder) {
  if (FolderCache::Impl* c = current()) c->Created(hostPath, emptyFolder);
}

void NoteRemoved(std::string_view hostPath) {
  if (FolderCache::Impl* c = current()) c->Removed(hostPath);
}

uint64_t ListingStamp(std::string_view hostFolder) {
  FolderCache::Impl* c = current();
  return c != nullptr ? c->Stamp(std::string(hostFolder)) : 0;
}

void NoteListed(std::string_view hostFolder, std::vector<ListedName> names, uint64_t stamp) {
  if (FolderCache::Impl* c = current()) c->Offer(std::string(hostFolder), std::move(names), stamp);
}

std::shared_ptr<const std::vector<ListedName>> ListedKinds(std::string_view hostFolder) {
  FolderCache::Impl* c = current();
  return c != nullptr ? c->Kinds(std::string(hostFolder)) : nullptr;
}

FolderCacheStamp CurrentFolderCacheStamp() {
  FolderCache::Impl* c = current();
  if (c == nullptr) return {};
  return {.cache = c->serial, .changes = c->generation.load()};
}

uint64_t detail::MissingStamp() { return CurrentFolderCacheStamp().changes; }

bool detail::KnownMissing(const std::string& hostFolder) {
  FolderCache::Impl* c = current();
  return c != nullptr && c->KnownMissing(hostFolder);
}

void detail::NoteMissing(const std::string& hostFolder, uint64_t stamp) {
  FolderCache::Impl* c = current();
  if (c != nullptr) c->NoteMissing(hostFolder, stamp);
}

bool detail::TrustsMissing() {
  FolderCache::Impl* c = current();
  return c != nullptr && c->trustMissing;
}

std::string detail::FindFold(const std::string& dir, std::string_view name) {
  if (FolderCache::Impl* c = current()) return c->Find(dir, name);
  return searchFolder(dir, name);
}

}  // namespace velmorant::platform

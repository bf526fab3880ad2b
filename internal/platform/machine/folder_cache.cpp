// The folder cache of path resolution and the case-insensitive name search
// that it serves.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "internal/platform/machine/machine_internal.h"
#include "internal/util/carry.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace {

// A folder's entries by case-folded name; each key holds its spellings in
// byte order, so the first is the one the search answers with.
using Listing = std::unordered_map<std::string, std::set<std::string>>;

// The whole listing of a host folder; false when it cannot be listed.
bool readListing(const std::string& dir, Listing& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out[strutil::FoldCase(n)].emplace(n);
  }
  ::closedir(d);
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
  mutable std::mutex mu;
  // Host folder -> its listing. Ordered, so that a folder and everything
  // below it ("/a/b", "/a/b/...") can be dropped as one range.
  std::map<std::string, Listing> listings;
  // Host folder -> how often a change in it was noted, cached or not: a
  // listing read while a change was noted may miss it and is not kept.
  std::unordered_map<std::string, uint64_t> changes;
  // Host folders found missing under their own spelling, their parent there;
  // ordered, so that everything below a folder is one range.
  std::set<std::string> missing;
  // Changes noted in all: a folder found missing while one was noted may
  // exist by now and is not kept. Changed under `mu`; read without it by
  // every look-up, so that the threads of a pass do not queue for it.
  std::atomic<uint64_t> generation{0};
  // Host folder -> its entries' names and kinds as fs read them whole, for
  // as long as no change in the folder is noted. Ordered, as `listings`.
  std::map<std::string, std::vector<ListedName>> kinds;
  // Host folder -> how often fs offered a whole listing of it.
  std::unordered_map<std::string, int64_t> offered;
  std::atomic<int64_t> reads{0};
  bool trustMissing = false;

  uint64_t Stamp(const std::string& dir) {
    std::lock_guard lock(mu);
    return changes[dir];
  }

  void Offer(const std::string& dir, std::vector<ListedName> names, uint64_t stamp) {
    std::sort(names.begin(), names.end(),
              [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
    std::lock_guard lock(mu);
    offered[dir]++;
    if (changes[dir] != stamp) return;
    if (!listings.contains(dir)) {
      Listing& l = listings[dir];
      for (const ListedName& n : names) l[strutil::FoldCase(n.name)].insert(n.name);
    }
    kinds.insert_or_assign(dir, std::move(names));
  }

  bool Kinds(const std::string& dir, std::vector<ListedName>& out) {
    std::lock_guard lock(mu);
    auto it = kinds.find(dir);
    if (it == kinds.end()) return false;
    out = it->second;
    return true;
  }

  std::string Find(const std::string& dir, std::string_view name) {
    const std::string key = strutil::FoldCase(name);
    auto answer = [&](const Listing& l) -> std::string {
      auto it = l.find(key);
      return it == l.end() || it->second.empty() ? "" : *it->second.begin();
    };
    uint64_t before = 0;
    {
      std::lock_guard lock(mu);
      if (auto it = listings.find(dir); it != listings.end()) return answer(it->second);
      before = changes[dir];
    }
    Listing fresh;
    reads++;
    if (!readListing(dir, fresh)) return "";
    std::string found = answer(fresh);
    std::lock_guard lock(mu);
    if (changes[dir] == before) listings.try_emplace(dir, std::move(fresh));
    return found;
  }

  void Created(std::string_view host, bool emptyFolder) {
    auto [dir, name] = splitHost(host);
    if (name.empty()) return;
    const std::string self = joinHost(dir, name);
    std::lock_guard lock(mu);
    generation++;
    // The entry and every folder above it exist now; what is below it (a
    // folder renamed here) may too.
    eraseBelow(missing, self);
    for (std::string up = self; !up.empty() && up != "/";) {
      missing.erase(up);
      up = splitHost(up).first;
    }
    changes[dir]++;
    kinds.erase(dir);
    if (auto it = listings.find(dir); it != listings.end())
      it->second[strutil::FoldCase(name)].insert(name);
    if (emptyFolder) {
      changes[self]++;
      listings[self].clear();
      kinds.insert_or_assign(self, std::vector<ListedName>{});
    }
  }

  void Removed(std::string_view host) {
    auto [dir, name] = splitHost(host);
    if (name.empty()) return;
    const std::string self = joinHost(dir, name);
    std::lock_guard lock(mu);
    generation++;
    // A folder remembered missing below it had it for its parent.
    eraseBelow(missing, self);
    changes[dir]++;
    if (auto it = listings.find(dir); it != listings.end()) {
      auto k = it->second.find(strutil::FoldCase(name));
      if (k != it->second.end()) {
        k->second.erase(name);
        if (k->second.empty()) it->second.erase(k);
      }
    }
    // The entry may have been a folder: nothing cached below it stays.
    listings.erase(self);
    eraseBelow(listings, self);
    kinds.erase(dir);
    kinds.erase(self);
    eraseBelow(kinds, self);
    // A listing of it being read meanwhile is not kept. (One of a folder
    // below it may be: it is only asked for once that folder exists again,
    // and a folder made again through fs is noted as empty.)
    changes[self]++;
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
  std::lock_guard lock(impl_->mu);
  auto it = impl_->offered.find(std::string(hostFolder));
  return it == impl_->offered.end() ? 0 : it->second;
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

bool ListedKinds(std::string_view hostFolder, std::vector<ListedName>& out) {
  FolderCache::Impl* c = current();
  return c != nullptr && c->Kinds(std::string(hostFolder), out);
}

uint64_t detail::MissingStamp() {
  FolderCache::Impl* c = current();
  if (c == nullptr) return 0;
  return c->generation.load();
}

bool detail::KnownMissing(const std::string& hostFolder) {
  FolderCache::Impl* c = current();
  if (c == nullptr) return false;
  std::lock_guard lock(c->mu);
  return c->missing.contains(hostFolder);
}

void detail::NoteMissing(const std::string& hostFolder, uint64_t stamp) {
  FolderCache::Impl* c = current();
  if (c == nullptr) return;
  std::lock_guard lock(c->mu);
  if (c->generation == stamp) c->missing.insert(hostFolder);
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

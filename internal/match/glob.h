// Package match: save paths as the file system has them — a rendered
// template expanded by the file-system glob (fs::Glob, letter case kept in
// wildcard elements), and the listings that rule out missing folders early.
//
//   std::vector<std::string> paths = match::expandGlobs(rendered);  // the text itself when plain
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/error.h"

namespace velmorant::match {

// `text` alone when it holds no wildcard (existence not tested); else the
// paths fs::Glob finds, none for a malformed pattern.
std::vector<std::string> expandGlobs(std::string_view text);

// Answers whether a path's fixed leading elements can exist, from one listing
// per folder kept for the object's life: a missing name costs a hash lookup
// instead of the case-insensitive search a failed stat makes through a large
// folder. Only a name absent from its folder's listing rules a path out; a
// glob element, a relative step or an unreadable folder leaves the path to the
// real stat. Holds listings, so it lives for one pass over the file system.
// Any thread: each folder is listed once, by the first thread that needs it.
class leadingFolders {
 public:
  leadingFolders();
  leadingFolders(const leadingFolders&) = delete;
  leadingFolders& operator=(const leadingFolders&) = delete;

  bool mayExist(std::string_view path);
  // fs::Stat of the path (nullopt when it fails), asked of the file system:
  // the listings hold only what the directory read gives (names and kinds),
  // so a pass stats the paths it uses, not every name of a folder it lists.
  std::optional<fs::FileInfo> stat(std::string_view path);

 private:
  // The folded names of a folder's entries (fs::ReadDirTypes): whether a name
  // is there is all that is asked of a listing.
  using names = std::unordered_set<std::string>;
  // One folder's listing, read once by the first thread that needs it
  // (others wait for that read, not for other folders').
  struct folder {
    std::once_flag read;
    std::optional<names> listed;  // nullopt: the folder could not be read
  };
  const names* listing(const std::string& dir);
  folder* find(const std::string& dir);
  static void readOnce(folder& f, const std::string& dir);
  // Folders are added, never changed or removed: a pointer to one holds for
  // the object's life, and each thread keeps those it used without a lock.
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<folder>> listings_;
  // Tells this object's per-thread state from an earlier object's.
  const uint64_t id_;
};

// Points `slot` at `value` for the scope's life, then back at nothing.
template <typename T>
class slotScope {
 public:
  slotScope(T*& slot, T& value) : slot_(slot) { slot_ = &value; }
  ~slotScope() { slot_ = nullptr; }
  slotScope(const slotScope&) = delete;
  slotScope& operator=(const slotScope&) = delete;

 private:
  T*& slot_;
};
// The pass's folder listings in `slot` for the scope's life.
using probeScope = slotScope<leadingFolders>;

// mayExist through `folders`, true without one.
inline bool mayExist(leadingFolders* folders, std::string_view path) {
  return folders == nullptr || folders->mayExist(path);
}

// stat through `folders`, fs::Stat without one.
inline std::optional<fs::FileInfo> statThrough(leadingFolders* folders, std::string_view path) {
  if (folders) return folders->stat(path);
  auto st = fs::Stat(path);
  return st ? std::optional<fs::FileInfo>(std::move(*st)) : std::nullopt;
}

}  // namespace velmorant::match

// Package match: save paths as the file system has them — a rendered
// template expanded by the file-system glob (fs::Glob, letter case kept in
// wildcard elements), and the listings that rule out missing folders early.
//
//   std::vector<std::string> paths = match::expandGlobs(rendered);  // the text itself when plain
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/error.h"

namespace velmorant::match {

// `text` alone when it holds no wildcard (existence not tested); else the
// paths fs::Glob finds, none for a malformed pattern.
std::vector<std::string> expandGlobs(std::string_view text);

// Folder listings read once each and kept for the object's life, shared by
// the `leadingFolders` of the threads of one pass: a folder is listed once for
// all of them. Any thread.
class folderListings {
 public:
  // Folded name -> the entry's information; nullopt when several entries
  // fold to the name.
  using names = std::unordered_map<std::string, std::optional<fs::FileInfo>>;

  // The listing of `dir`, read now when no thread has read it yet (others
  // asking meanwhile wait for that read); null when it cannot be listed.
  const names* read(const std::string& dir);
  // The listing of `dir` when one has been read, without reading it; null
  // otherwise and when it could not be listed.
  const names* readAlready(const std::string& dir);

 private:
  struct slot {
    std::once_flag once;
    std::atomic<bool> done{false};
    std::optional<names> listed;
  };
  struct shard {
    std::mutex mu;
    std::unordered_map<std::string, std::unique_ptr<slot>> slots;
  };
  // Shards by the folder's hash, so that the threads of a pass seldom wait on
  // one another's look-ups.
  shard& shardOf(const std::string& dir);
  std::array<shard, 16> shards_;
};

// Answers whether a path's fixed leading elements can exist, from one listing
// per folder kept for the object's life: a missing name costs a hash lookup
// instead of the case-insensitive search a failed stat makes through a large
// folder. Only a name absent from its folder's listing rules a path out; a
// glob element, a relative step or an unreadable folder leaves the path to the
// real stat. Holds listings, so it lives for one pass over the file system.
// One thread uses an object at a time; the objects of several threads share
// their listings through one `folderListings`.
class leadingFolders {
 public:
  // With listings of its own.
  leadingFolders();
  // With the listings of `shared`, which must outlive it.
  explicit leadingFolders(folderListings& shared);
  leadingFolders(const leadingFolders&) = delete;
  leadingFolders& operator=(const leadingFolders&) = delete;

  bool mayExist(std::string_view path);
  // fs::Stat of the path (nullopt when it fails), answered from the listing of
  // its folder when mayExist has read it and the entry is a plain file or
  // folder; a link, a name several entries fold to and any other path are
  // asked of the file system.
  std::optional<fs::FileInfo> stat(std::string_view path);

 private:
  using names = folderListings::names;
  // A folder the object found by its elements as written: its listing once
  // read, and the entries found in that listing, also as written. Paths
  // asked later that share leading elements with earlier ones (a pass asks
  // about many paths under the same folders) walk these without a look-up,
  // and their first other element is looked up in a listing at hand.
  struct folder {
    bool read = false;
    const names* listing = nullptr;
    std::map<std::string, folder, std::less<>> found;
  };
  std::unique_ptr<folderListings> own_;
  folderListings* listings_;
  std::map<std::string, folder, std::less<>> volumes_;  // by volume as written
};

// Points `slot` at `folders` for the scope's life, then back at nothing.
class probeScope {
 public:
  probeScope(leadingFolders*& slot, leadingFolders& folders) : slot_(slot) { slot_ = &folders; }
  ~probeScope() { slot_ = nullptr; }
  probeScope(const probeScope&) = delete;
  probeScope& operator=(const probeScope&) = delete;

 private:
  leadingFolders*& slot_;
};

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

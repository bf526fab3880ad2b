// Package-private guards of the operations that write into save locations
// (restore and migration): writes confined physically to the location's own
// folder, and the files of other games' locations left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Store;
}

namespace velmorant::backup::detail {

// The host form of a path, for telling whether two Windows paths name the
// same place (drive links, letter case), compared with fs::HostIsWithin; ""
// when it has none (no drive behind it): such a path names nothing that a
// write could reach, and "" is within nothing and holds nothing.
std::string canonicalPath(const std::string& path);

// The save locations of other games that lie strictly inside a folder that is
// about to be written: a file inside one of them belongs to that game, and
// neither a restore nor a migration into the folder overwrites it.
class OtherGamesInside {
 public:
  // Fails with the store's error when the games or their locations cannot be read.
  static Result<OtherGamesInside> Of(const sqlite::Store& db, const std::string& gameID,
                                     const std::string& folder);
  bool Holds(const std::string& target) const;

 private:
  std::vector<std::string> canon_;
};

// Files left alone because another game's location holds them.
struct SkippedFiles {
  int64_t count = 0;
  std::string first;  // the first such path
  void Add(const std::string& path) {
    if (count++ == 0) first = path;
  }
};

// Writes below one folder (a location, or the folder holding a single-file
// location) without ever following a link: each folder on the way is opened
// from its parent's descriptor and refused when it is a link, and each file is
// written under its temporary name (created exclusively) and renamed over the
// target, which replaces a link there rather than writing through it.
class ConfinedWriter {
 public:
  using FillFunc = std::function<Status(fs::File&)>;

  // Opens `root` (its own path is trusted and followed), creating it when
  // missing and `create`.
  static Result<ConfinedWriter> Open(const std::string& root, bool create);

  // The folder that holds `target` (a Windows path below the root) and the
  // file's name in it, exactly as `target` writes it (the folders on the way
  // are matched as the file layer matches them); folders on the way are
  // created when `create`.
  Result<std::pair<fs::Dir, std::string>> Place(const std::string& target, bool create) const;
  // The folder `folder`: the root, or a Windows path below it opened as Place
  // opens the folders on its way.
  Result<fs::Dir> Folder(const std::string& folder) const;

  // Writes a file through its temporary name, durably: the temporary file is
  // written, fsynced and renamed over `name`, then the folder is fsynced.
  // Otherwise as WriteTemp.
  static Status Write(const fs::Dir& dir, const std::string& name, const FillFunc& fill,
                      std::optional<int64_t> mtime = std::nullopt);

  // Writes a file's content under the temporary name of `name` and leaves it
  // there: `fill` writes the content, the modification time is set when
  // `mtime` is given (failures ignored) and the disk writes are started (not
  // waited for; fsynced instead when `durable`). A leftover at the temporary
  // name (a killed restore's, or a planted link) is removed first, never
  // followed. Nothing is left at the temporary name on failure.
  static Status WriteTemp(const fs::Dir& dir, const std::string& name, const FillFunc& fill,
                          std::optional<int64_t> mtime, bool durable);
  // Renames the temporary file of `name` over `name` (whatever is there, a
  // link included, is replaced and never followed). The folder is not synced.
  static Status Settle(const fs::Dir& dir, const std::string& name);
  // Removes the temporary file of `name`, if any (failures ignored: the next
  // restore into the folder removes leftovers).
  static void DropTemp(const fs::Dir& dir, const std::string& name);

  const fs::Dir& root() const { return root_; }

  // From now on the folders on the way are taken exactly as the target
  // writes them (made when missing), never matched to a folder whose name
  // differs only in letter case: what a restore of folders such as "Dir"
  // and "dir" side by side needs.
  void KeepCase() { keepCase_ = true; }

 private:
  explicit ConfinedWriter(fs::Dir root) : root_(std::move(root)) {}
  fs::Dir root_;
  bool keepCase_ = false;
};

}  // namespace velmorant::backup::detail

/*
 * Answers folder questions through the fs and machine layers. The existence tests and the tree
 * totals keep no state and turn a failure into false or a skipped entry. The two named folders
 * share one process-wide cache: a miss asks the machine, falls back to the profile folder, and
 * stores whichever answer it got.
 */
#include "internal/util/folders.h"

#include <map>
#include <mutex>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::util {
namespace {

constexpr std::string_view kDocumentsGUID = "FDD39AD0-238F-46AF-ADB4-6C85480369C7";
constexpr std::string_view kSavedGamesGUID = "4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4";

struct KnownFolderCache {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> paths;
};

KnownFolderCache& cache() {
  static KnownFolderCache c;
  return c;
}

// An unknown GUID, a failed call and an empty path all come back as "", the caller's one signal to
// fall back.
std::string askMachine(std::string_view guid) {
  std::optional<platform::KnownFolderId> id = platform::KnownFolderFromGUID(guid);
  if (!id) return "";
  Result<std::string> path = platform::Current()->KnownFolder(*id);
  return path ? *path : "";
}

}  // namespace

bool IsDir(std::string_view path) {
  Result<fs::FileInfo> info = fs::Stat(path);
  return info && info->isDir;
}

bool PathExists(std::string_view path) { return fs::Stat(path).has_value(); }

DirTotals DirSizeAndCount(std::string_view root) {
  DirTotals t;
  fs::Walk(root, [&t](const std::string&, const Result<fs::FileInfo>& info) {
    if (!info) return fs::WalkAction::SkipDir;  // unreadable entry or unlistable folder
    if (info->isDir) return fs::WalkAction::Continue;
    t.bytes += info->size;
    t.files += 1;
    if (info->mtimeSec > t.newestUnix) t.newestUnix = info->mtimeSec;
    return fs::WalkAction::Continue;
  });
  return t;
}

std::string knownFolder(std::string_view guid, std::string_view fallbackSubfolder) {
  KnownFolderCache& c = cache();
  // Held until the answer is stored, so two first callers cannot both ask the machine. std::mutex
  // is not recursive: nothing called below may come back into this function.
  std::lock_guard lock(c.mu);
  // The GUID alone is the key: a later call with another fallback still gets the first stored
  // answer.
  if (auto it = c.paths.find(guid); it != c.paths.end()) return it->second;
  std::string path = askMachine(guid);
  if (path.empty()) {
    std::string profile = platform::Current()->Getenv("USERPROFILE");
    path = profile.empty() ? std::string(fallbackSubfolder)
                           : winpath::Join(profile, fallbackSubfolder);
  }
  c.paths.emplace(std::string(guid), path);
  return path;
}

std::string DocumentsDir() { return knownFolder(kDocumentsGUID, "Documents"); }
std::string SavedGamesDir() { return knownFolder(kSavedGamesGUID, "Saved Games"); }

namespace testing {
void ResetKnownFolderCache() {
  KnownFolderCache& c = cache();
  std::lock_guard lock(c.mu);
  c.paths.clear();
}
}  // namespace testing

}  // namespace velmorant::util

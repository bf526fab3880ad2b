// The process-wide cache of the Documents and Saved Games folders.
#include <map>
#include <mutex>

#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::platform {
namespace {

// Answers folder lookups by GUID and keeps each answer for the life of the process, so the machine
// is asked once per GUID spelling until the cache is reset.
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

std::string askMachine(std::string_view guid) {
  std::optional<KnownFolderId> id = KnownFolderFromGUID(guid);
  if (!id) return "";
  Result<std::string> path = Current()->KnownFolder(*id);
  return path ? *path : "";
}

}  // namespace

std::string CachedKnownFolder(std::string_view guid, std::string_view fallbackSubfolder) {
  KnownFolderCache& c = cache();
  // Held through the machine query too, so concurrent first calls do the work once; nothing
  // reached from askMachine may call back in here, since std::mutex is not recursive.
  std::lock_guard lock(c.mu);
  if (auto it = c.paths.find(guid); it != c.paths.end()) return it->second;
  std::string path = askMachine(guid);
  if (path.empty()) {
    std::string profile = Current()->Getenv("USERPROFILE");
    path = profile.empty() ? std::string(fallbackSubfolder)
                           : winpath::Join(profile, fallbackSubfolder);
  }
  // Fallbacks are stored as well: the first caller's subfolder sticks for this GUID, even if the
  // machine could give a real path later.
  c.paths.emplace(std::string(guid), path);
  return path;
}

std::string DocumentsDir() { return CachedKnownFolder(kDocumentsGUID, "Documents"); }
std::string SavedGamesDir() { return CachedKnownFolder(kSavedGamesGUID, "Saved Games"); }

void ResetKnownFolderCacheForTests() {
  KnownFolderCache& c = cache();
  std::lock_guard lock(c.mu);
  c.paths.clear();
}

}  // namespace velmorant::platform

// Presence tests of installations and the small kind helpers.
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"

namespace velmorant::domain {
namespace {

// Whether the file system can report on `winPath` (it exists and can be reached).
bool pathExists(const std::string& winPath) { return fs::Exists(winPath); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool IsLauncherless(std::string_view source) {
  return source.empty() || source == SourceStandalone || source == SourcePirate ||
         source == SourceRepack || source == SourceUnknown;
}

bool OnDisk(const Installation* inst) {
  if (inst == nullptr || inst->RootPath.empty()) return false;
  if (!pathExists(inst->RootPath)) return false;
  if (inst->ExePath.empty()) return true;
  if (endsWith(inst->ExePath, NoExeSentinel)) return true;
  return pathExists(inst->ExePath);
}

bool OnDisk(const Installation& inst) { return OnDisk(&inst); }

bool AnyOnDisk(std::span<const Installation> insts) {
  for (const Installation& inst : insts) {
    if (OnDisk(inst)) return true;
  }
  return false;
}

Platform PlatformOrDefault(const SnapshotManifest& m) {
  return m.Platform.empty() ? Platform(PlatformWindows) : m.Platform;
}

}  // namespace velmorant::domain

// Presence tests of installations and the small kind helpers.
#include "internal/domain/domain.h"

namespace velmorant::domain {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  // The length test must come first: otherwise the unsigned subtraction could wrap and substr
  // would throw out_of_range.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool IsLauncherless(std::string_view source) {
  return source.empty() || source == SourceStandalone || source == SourcePirate ||
         source == SourceRepack || source == SourceUnknown;
}

// The root is asked about before the exe and a missing root settles it, so there are at most two
// probes.
bool OnDisk(const Installation* inst, const PathExistsFn& exists) {
  if (inst == nullptr || inst->RootPath.empty()) return false;
  if (!exists(inst->RootPath)) return false;
  if (inst->ExePath.empty()) return true;
  // Such a path is not probed; the root's presence is enough.
  if (endsWith(inst->ExePath, NoExeSentinel)) return true;
  return exists(inst->ExePath);
}

bool OnDisk(const Installation& inst, const PathExistsFn& exists) { return OnDisk(&inst, exists); }

// False for an empty span; stops at the first installation found.
bool AnyOnDisk(std::span<const Installation> insts, const PathExistsFn& exists) {
  for (const Installation& inst : insts) {
    if (OnDisk(inst, exists)) return true;
  }
  return false;
}

Platform PlatformOrDefault(const SnapshotManifest& m) {
  return m.Platform.empty() ? Platform(PlatformWindows) : m.Platform;
}

}  // namespace velmorant::domain

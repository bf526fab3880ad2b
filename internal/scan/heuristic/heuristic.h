// Package heuristic: finds games installed without any store client by
// looking one level deep into a few well-known game folders ("Games",
// "SteamLibrary", "GOG Games", ...) at the root of every fixed drive. A
// sub-folder is a game when it holds a plausible main executable and no
// launcher scanner reported it already. Items have the source "standalone".
//
//   heuristic::Scanner s(knownExes, knownRoots);
//   Result<std::vector<launchers::ScanItem>> items = s.Scan(ctx, machine);
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/scan/launchers/launchers.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::heuristic {

// The drive scan of one library scan. Reads its two sets, never changes them.
class Scanner {
 public:
  // A drive scan that leaves out what the launcher scanners already reported:
  // executables (compared lower-cased) and install folders (compared cleaned
  // and lower-cased, so letter case and trailing separators do not matter).
  Scanner(const std::vector<std::string>& knownExes, const std::vector<std::string>& knownRoots);

  // The standalone games on the machine's fixed drives, in drive, well-known
  // folder and folder-name order. Never fails; when `ctx` is cancelled
  // (tested between well-known folders) returns what it has. LastSeenAt is
  // `ctx.clock()`'s time. Blocking: one complete walk per candidate folder.
  Result<std::vector<launchers::ScanItem>> Scan(const Context& ctx,
                                                const platform::Machine& machine) const;

 private:
  std::unordered_set<std::string> knownExes;   // lower-cased executable paths
  std::unordered_set<std::string> knownRoots;  // cleaned, lower-cased install folders
};

// Root paths of the machine's present fixed drives ("C:\"), in letter order.
std::vector<std::string> fixedDrives(const platform::Machine& machine);

// Whether a folder name is never a game: starts with "$" or ".", or is one of
// "system volume information", "windows", "temp", "node_modules", ... (any case).
bool isIgnoredDir(std::string_view name);

// Whether the folder is a store client's own folder (launchers::IsStoreClientDir).
bool isLauncherDir(std::string_view path);

// The drive scan's executable choice in `dir` with `nameHint`: the scored
// choice with this package's tables, accepted at a score of -4 or more.
std::string findExeInRoot(std::string_view dir, std::string_view nameHint);

}  // namespace velmorant::heuristic

// Choosing the main executable of an install folder. A scanner knows where a
// game lives but not which program in that folder is the game; these walk the
// folder and pick it by a score (size, name, keywords, folder, penalty words).
//
//   std::string exe = launchers::findPrimaryExe("D:\\Games\\Foo", "Foo");
//   if (exe.empty()) ...  // nothing acceptable
//
// All of them only read the file system (Windows-form paths through
// internal/platform/fs), never fail (unreadable entries are passed over) and
// return an empty text when nothing is found. They block for one walk of the
// tree and cannot be interrupted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::launchers {

// The tables that tell one scored choice from another (all lower-case).
struct ExeRules {
  std::span<const std::string_view> skippedDirs;    // folder names never entered
  std::span<const std::string_view> preferredDirs;  // relative to the start, +2
  std::span<const std::string_view> penaltyWords;   // anywhere in the base name, -10
  int minScore = 1;                                 // lowest accepted score
};

// Folder levels below the start that the scored choice enters at most.
inline constexpr int kMaxExeDepth = 8;

// Whether `path` names a whole drive or share ("Z:", "Z:\", "\\srv\share"),
// or nothing at all: never an install folder, and never walked.
bool IsDriveRoot(std::string_view path);

// Scored choice under `rules`: walks `start` (entries in name order, links not
// followed, at most kMaxExeDepth levels down), scores every "*.exe" and
// returns the best path (highest score, then largest; the first met in the
// walk on a full tie) when its score is at least `rules.minScore`, else
// empty. A folder without any "*.exe" is a Linux game's: its native
// programs (executable regular files that start as ELF or "#!", no shared
// libraries) are scored the same way, their base names without endings as
// ".x86_64" or ".sh". A drive root gives empty without a walk.
std::string ScoredExeChoice(std::string_view start, std::string_view nameHint,
                            const ExeRules& rules);

// The launchers' scored choice: 9 skipped folders, 7 preferred folders,
// 16 penalty words; accepted when the score is above 0.
std::string findPrimaryExe(std::string_view start, std::string_view nameHint);

// findPrimaryExe, else the largest executable whose base name has none of the
// 13 excluded words, looked for down to three folder levels below `start`
// (first met on equal sizes). Used by the Steam scanner.
std::string findPrimaryExeLenient(std::string_view start, std::string_view nameHint);

// Size in bytes of the file at `path` (following links), 0 when it cannot be
// examined or `path` is empty.
int64_t fileSizeOrZero(std::string_view path);

}  // namespace velmorant::launchers

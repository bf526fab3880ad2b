// Package match: the deep scan of one game's saves (`Service::DeepScanGame`).
//
// The user's save areas are walked a few levels deep; every folder whose
// name shares words with the game's name is scored and measured, and the
// best ones are offered as save locations the user may add by hand. The
// scan stores nothing.
//
//   auto found = matcher->DeepScanGame(gameID);   // best 50, highest score first
//   if (found && *found) for (const auto& r : **found) show(r.Path, r.Reason);
//   match::FolderScore s = match::scoreFolderName({"hollow", "knight"}, {"hollow"});  // 45
//
// The scoring functions are pure; the walk reads the file system. Any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/match/normalize.h"
#include "internal/match/save_paths.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::match {

// One suggested folder. JSON keys "path", "fileCount", "sizeBytes", "mtime",
// "score", "reason".
struct DeepScanResult {
  std::string Path;       // the root joined with the folder names walked
  int64_t FileCount = 0;  // files below the folder
  int64_t SizeBytes = 0;  // their total size
  int64_t Mtime = 0;      // newest modification time among them, Unix seconds
  int Score = 0;          // name score, 30 to 200
  std::string Reason;     // "shared " and the shared words joined with ", "
  bool operator==(const DeepScanResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const DeepScanResult& r);

// How many results DeepScanGame returns at most.
inline constexpr size_t kDeepScanLimit = 50;
// The deepest level walked: the children of a root are depth 0.
inline constexpr int kDeepScanMaxDepth = 3;
// The lowest score that is measured and listed, and the highest given.
inline constexpr int kDeepScanMinScore = 30;
inline constexpr int kDeepScanMaxScore = 200;

// Whether the lower-cased name is one of the 24 vendor folders the walk
// never enters (the first 24 of vendorFolderNames).
bool isNoiseVendorDir(std::string_view lowerName);

// The number of distinct tokens of `a` that are in `b`.
int setIntersectCount(const Tokens& a, const Tokens& b);
// The distinct tokens of `a` that are in `b`, in a's order.
Tokens intersection(const Tokens& a, const Tokens& b);

struct FolderScore {
  int score = 0;
  std::string reason;  // "" when the score is 0
  bool operator==(const FolderScore&) const = default;
};
// The name score of a folder for a game, both token lists without repeats:
// 30 per shared token, 15 more when one list lies within the other, 30 more
// when they are equal, capped at 200; 0 and "" when nothing is shared.
FolderScore scoreFolderName(const Tokens& game, const Tokens& folder);

// The roots the deep scan walks, in order: userSaveRoots of the machine's
// USERPROFILE, then its APPDATA, LOCALAPPDATA and the LocalLow folder beside
// it; empty ones left out. Reads the environment and the known folders.
std::vector<std::string> deepScanRoots(const platform::Machine& machine);

// Scores the sub-folders of `folder` (depth `depth`) and below, down to
// `maxDepth`, appending each one that scores at least 30 and holds between
// 1 byte and 2 GiB - 1 of files. Hidden ("." / "$"), vendor and claimed
// folders are neither scored nor entered. Folders that cannot be listed are
// skipped. Reads the file system.
void walkDeepScan(std::string_view folder, const Tokens& gameTokens, const ClaimedSet& claimed,
                  std::vector<DeepScanResult>& results, int depth, int maxDepth);

}  // namespace velmorant::match

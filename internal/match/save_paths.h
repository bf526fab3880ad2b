// Package match: the path rules shared by every save-location scan.
//
// A save path's identity is its key (winpath::Key): cleaned, without
// trailing separators, lower-cased, so C:\Saves\Game\ and c:\saves\game are
// one path. Candidate lists are pruned with `dropDescendants` and folded by
// `coalesceByNamespace` (coalesce.h); each stored location gets a kind from
// `classifySaveKind`.
//
//   std::vector<match::pathCand> c = {{R"(C:\S\Game)", true}, {R"(C:\S\Game\a.sav)", false}};
//   c = match::dropDescendants(c);                        // only C:\S\Game is left
//   std::string kind = match::classifySaveKind(c[0].path); // "custom"
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmorant::match {

// The largest save location ever stored (exactly 2 GiB is allowed).
inline constexpr int64_t kMaxSaveBytes = 2'147'483'648;

// Path keys of the save locations a whole-library pass has seen or written.
using ClaimedSet = std::unordered_set<std::string>;

// One candidate save path: the path as rendered or found, and whether it is a
// folder (false for a single file).
struct pathCand {
  std::string path;
  bool isDir = false;
  bool operator==(const pathCand&) const = default;
};

// The kind of save folder a path names, from the lower-cased path: "savedGames",
// "myGames", "appDataLocal", "appDataLow", "appDataRoaming", "documents" or
// "custom" (the AppData roots themselves are "custom").
std::string classifySaveKind(std::string_view path);

// The part of `path` below `root` in the path's own letter case, when the
// cleaned path lies strictly below the cleaned root (compared ignoring case);
// "" and false otherwise (also for a drive root as `root`).
struct RelResult {
  std::string rel;
  bool ok = false;
};
RelResult relUnder(std::string_view path, std::string_view root);

// The candidates without those lying inside a candidate folder, in the order
// given. Equal keys do not drop each other; a file never drops anything.
std::vector<pathCand> dropDescendants(const std::vector<pathCand>& cands);
// Whether dropDescendants would drop any of the candidates.
bool holdsNested(const std::vector<pathCand>& cands);

}  // namespace velmorant::match

// Package match: folding sibling save paths of one namespace into their parent.
//
// When a game's templates reach several folders or files side by side (saves,
// settings, a profile file) below one folder directly under a known save
// namespace (…\AppData\Local\Studio, …\Documents\My Games\Studio, …), the
// common parent becomes the one location, unless it holds much else.
//
//   std::vector<match::pathCand> c = match::coalesceByNamespace(cands);
//   std::string ns = match::namespaceDir(R"(C:\u\Ann\Documents\My Games\Studio\G\s1)");
//   // ns == R"(C:\u\Ann\Documents\My Games\Studio)"
//
// No state; reads the file system only (sizes). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/match/save_paths.h"

namespace velmorant::match {

// A group may be folded into a parent holding at most this many bytes more
// than its members (or at most three times their size).
inline constexpr int64_t kCoalesceExcessBytes = 104'857'600;

// The folder one level below the last save namespace in the cleaned path
// ("\AppData\Local", "\Saved Games", "\Games", … matched ignoring case and
// only when a separator or the end follows); "" when there is none or the
// path is the namespace itself.
std::string namespaceDir(std::string_view path);

// Forward slashes become backslashes, then the text is split at every
// backslash; empty segments are kept.
std::vector<std::string> splitPathSegments(std::string_view path);

// "" for no segments, the segment itself for one, else joined with "\".
std::string joinSegments(const std::vector<std::string>& segments);

// The longest common leading run of the cleaned paths' segments, compared
// under Unicode simple case folding, in the first path's letter case.
std::vector<std::string> commonParentSegments(const std::vector<std::string>& paths);

// Candidates grouped by namespace folder (ignoring case); each group of two
// or more whose common parent is an existing folder is replaced by that
// parent (isDir true) unless parent − members > kCoalesceExcessBytes and
// parent > 3 × members. Candidates outside every namespace pass alone.
// Groups come out in the order of their first member. Never fails.
std::vector<pathCand> coalesceByNamespace(const std::vector<pathCand>& cands);

}  // namespace velmorant::match

// Folder helpers on Windows-form paths: existence tests, the size of a tree,
// and the user's Documents and Saved Games folders (cached for the process).
//
//   if (util::IsDir(R"(C:\Games\Foo)")) ...
//   util::DirTotals t = util::DirSizeAndCount(R"(C:\Games\Foo)");
//   std::string saves = util::SavedGamesDir();   // C:\users\me\Saved Games
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant::util {

// True when the path can be stat'ed (following links) and is a folder; every
// error gives false. Does file I/O; any thread.
bool IsDir(std::string_view path);

// True when the path can be stat'ed, following links; every error gives false.
bool PathExists(std::string_view path);

struct DirTotals {
  int64_t bytes = 0;       // sum of the sizes of every non-folder entry
  int64_t files = 0;       // number of non-folder entries (links included)
  int64_t newestUnix = 0;  // latest modification time, Unix seconds; never below 0
  bool operator==(const DirTotals&) const = default;
};

// Walks the tree under `root`, root included, without following links: a
// link (the root too) is not entered and counts as an entry of its own with
// its own size. Entries that cannot be read and folders that cannot be listed
// are skipped with their contents. Never fails: a missing root gives zeros, a
// file root gives its own size, 1 and its time. Does file I/O over the whole
// tree; any thread.
DirTotals DirSizeAndCount(std::string_view root);

// The folder behind a known-folder identity (GUID text), through the machine;
// when that fails or is empty, USERPROFILE joined with `fallbackSubfolder`
// (the bare sub-folder name when USERPROFILE is empty too). The answer,
// fallbacks included, is cached for the rest of the process. All callers are
// serialised on one lock held across the machine call.
std::string knownFolder(std::string_view guid, std::string_view fallbackSubfolder);

// knownFolder of FDD39AD0-238F-46AF-ADB4-6C85480369C7, fallback "Documents".
std::string DocumentsDir();
// knownFolder of 4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4, fallback "Saved Games".
std::string SavedGamesDir();

namespace testing {
// Empties the known-folder cache (tests only: the program never clears it).
void ResetKnownFolderCache();
}  // namespace testing

}  // namespace velmorant::util

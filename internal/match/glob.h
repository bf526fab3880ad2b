// Package match: file-system globs over Windows-form paths.
//
// A pattern is an absolute Windows path whose elements may hold "*" (any run
// of characters), "?" (one character) and "[...]" (one character of a class:
// "[abc]", "[a-z]", "[^0-9]"). There is no escape character: "\" is a
// separator. Elements with wildcards are compared with the folder listing
// exactly, letter case included; elements without are looked up the way
// Windows does, ignoring case.
//
//   for (const std::string& p : match::Glob(R"(C:\users\me\AppData\Local\Studio\*.sav)")) ...
//   std::vector<std::string> paths = match::expandGlobs(rendered);  // the text itself when plain
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/util/error.h"

namespace velmorant::match {

inline const Error ErrBadPattern = Error::Sentinel("syntax error in pattern");

// Whether `s` holds any of "*", "?", "[".
bool hasGlobMeta(std::string_view s);

// Whether one path element `name` matches the element pattern `pattern`
// (compared code point by code point, case-sensitively; "**" is "*"). Fails
// with ErrBadPattern on an unclosed or empty class or a class range that
// starts or ends with "-" or "]". Pure.
Result<bool> matchElement(std::string_view pattern, std::string_view name);

// The existing paths matching `pattern`, the matches of each folder in byte
// order of their names. Literal elements keep the pattern's spelling; matched
// ones take the name on disk. Gives an empty list for a malformed pattern, for
// a pattern that is not an absolute path with a drive (a relative pattern is
// never evaluated against the working folder), and when nothing matches.
// Unreadable folders are skipped. Reads the file system; any thread.
std::vector<std::string> Glob(std::string_view pattern);

// `text` alone when it holds no wildcard (existence not tested); else Glob.
std::vector<std::string> expandGlobs(std::string_view text);

// Answers whether a path's fixed leading elements can exist, from one listing
// per folder kept for the object's life: a missing name costs a hash lookup
// instead of the case-insensitive search a failed stat makes through a large
// folder. Only a name absent from its folder's listing rules a path out; a
// glob element, a relative step or an unreadable folder leaves the path to the
// real stat. Holds listings, so it lives for one pass over the file system.
class leadingFolders {
 public:
  bool mayExist(std::string_view path);
  // fs::Stat of the path (nullopt when it fails), answered from the listing of
  // its folder when mayExist has read it and the entry is a plain file or
  // folder; a link, a name several entries fold to and any other path are
  // asked of the file system.
  std::optional<fs::FileInfo> stat(std::string_view path);

 private:
  // Folded name -> the entry's information; nullopt when several entries
  // fold to the name.
  using names = std::unordered_map<std::string, std::optional<fs::FileInfo>>;
  const names* listing(const std::string& dir);
  std::unordered_map<std::string, std::optional<names>> listings_;
};

// Points `slot` at `folders` for the scope's life, then back at nothing.
class probeScope {
 public:
  probeScope(leadingFolders*& slot, leadingFolders& folders) : slot_(slot) { slot_ = &folders; }
  ~probeScope() { slot_ = nullptr; }
  probeScope(const probeScope&) = delete;
  probeScope& operator=(const probeScope&) = delete;

 private:
  leadingFolders*& slot_;
};

// mayExist through `folders`, true without one.
inline bool mayExist(leadingFolders* folders, std::string_view path) {
  return folders == nullptr || folders->mayExist(path);
}

// stat through `folders`, fs::Stat without one.
inline std::optional<fs::FileInfo> statThrough(leadingFolders* folders, std::string_view path) {
  if (folders) return folders->stat(path);
  auto st = fs::Stat(path);
  return st ? std::optional<fs::FileInfo>(std::move(*st)) : std::nullopt;
}

}  // namespace velmorant::match

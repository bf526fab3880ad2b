// File-system globs over Windows-form paths, for every pattern the program
// evaluates: save-path templates and the launchers' manifest files.
//
// A pattern is an absolute Windows path on a drive whose elements may hold
// "*" (any run of characters), "?" (one character) and "[...]" (one character
// of a class: "[abc]", "[a-z]", "[^0-9]"); no wildcard ever matches a
// separator, and "**" is "*". There is no escape character: "\" is a
// separator. Elements with wildcards are compared with the folder listing
// code point by code point, letter case included unless the options say
// otherwise; elements without are looked up the way Windows does, ignoring
// case.
//
//   auto files = fs::Glob(R"(C:\Steam\steamapps\appmanifest_*.acf)");
//   if (files) for (const std::string& f : *files) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::fs {

inline const Error ErrBadPattern = Error::Sentinel("syntax error in pattern");

struct GlobOptions {
  // Wildcard elements match names under Unicode simple case folding.
  bool foldCase = false;
};

// Whether `s` holds any of "*", "?", "[".
bool HasGlobMeta(std::string_view s);

// Whether one path element `name` matches the element pattern `pattern`.
// Fails with ErrBadPattern on an unclosed or empty class or a class range
// that starts or ends with "-" or "]", wherever it stands. Pure.
Result<bool> MatchElement(std::string_view pattern, std::string_view name, GlobOptions opts = {});

// The existing paths matching `pattern`, the matches of each folder in byte
// order of their names. Literal elements keep the pattern's spelling; matched
// ones take the name on disk; a matched element before the last must be a
// folder (or a link to one). Fails with ErrBadPattern for a malformed
// pattern, before reading anything. A pattern that is not an absolute path on
// a drive gives no paths (a relative one is never evaluated against the
// working folder), as does one without matches. Unreadable folders are
// skipped. Reads the file system; any thread.
Result<std::vector<std::string>> Glob(std::string_view pattern, GlobOptions opts = {});

}  // namespace velmorant::fs

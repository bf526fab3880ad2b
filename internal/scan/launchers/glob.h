// File-name patterns on Windows-form paths, as the launcher scanners and the
// build-marker test use them ("C:\Steam\steamapps\appmanifest_*.acf").
//
//   for (const std::string& f : launchers::Glob("C:\\Data\\Manifests\\*.item")) ...
//
// Syntax: "*" any run of non-separator characters, "?" one such character,
// "[...]" a class ("[^...]" negated, "a-z" ranges). There is no escape
// character ("\" is the separator). Names match case-sensitively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::launchers {

inline const Error ErrBadPattern = Error::Sentinel("syntax error in pattern");

// Whether the whole of `name` matches `pattern`; ErrBadPattern when the
// pattern is malformed. Pure.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

// The existing paths that match `pattern` (pattern characters in any element,
// the folder part included), each folder's matches in name order. A pattern
// without pattern characters gives itself when it exists. Fails only with
// ErrBadPattern; unreadable folders give no matches. Reads folders.
Result<std::vector<std::string>> Glob(std::string_view pattern);

}  // namespace velmorant::launchers

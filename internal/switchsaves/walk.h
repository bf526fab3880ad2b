// Helpers shared by the files of the package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/switchsaves/switchsaves.h"

namespace velmorant::switchsaves {

// A title folder and one of its entry folders, with their names as the
// console spells them.
struct Located {
  switchmtp::Object title;
  switchmtp::Object entry;
};
// FindEntry's search, keeping the title it found.
Result<Located> locate(Session& s, std::string_view title, std::string_view entry);

// Every file below the object; a walk that had to pass over an object
// without a name or a folder deeper than walks go fails, since whatever uses
// it (a backup, a copy, a plan) would silently miss those files.
Result<std::vector<switchmtp::WalkEntry>> walkWhole(Session& s, const std::string& id);

}  // namespace velmorant::switchsaves

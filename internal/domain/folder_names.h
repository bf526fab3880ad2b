// Folder names that are never one game's own folder (system, user-profile and
// store-library folders), for the checks that refuse a folder as too broad.
//
//   if (domain::IsBroadFolderName(strutil::ToLower(winpath::Base(path)))) ...
#pragma once

#include <string_view>

namespace velmorant::domain {

// Whether `lowerName`, a lower-case folder name, is one of the broad folder
// names ("program files", "users", "steamapps", "games", ...); compared
// exactly.
bool IsBroadFolderName(std::string_view lowerName);

}  // namespace velmorant::domain

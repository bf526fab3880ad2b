/*
 * Answers whether a folder name is too general to belong to one game, by looking it up in a fixed
 * table of system, user-profile and store-library names. The table is a compile-time constant, so
 * the check keeps no state.
 */
#include "internal/domain/folder_names.h"

#include <algorithm>
#include <array>

namespace velmorant::domain {
namespace {

// Entries must be in lower case, because the lookup does no case folding. The array size must be
// raised with each new name, but not beyond: a spare slot would be an empty string_view, and the
// lookup would then report an empty name as broad.
constexpr std::array<std::string_view, 23> kBroadFolderNames = {"program files",
                                                                "program files (x86)",
                                                                "programdata",
                                                                "windows",
                                                                "system32",
                                                                "users",
                                                                "appdata",
                                                                "local",
                                                                "roaming",
                                                                "desktop",
                                                                "downloads",
                                                                "documents",
                                                                "common",
                                                                "steamapps",
                                                                "steamlibrary",
                                                                "steam",
                                                                "games",
                                                                "epic games",
                                                                "gog games",
                                                                "gog galaxy",
                                                                "windowsapps",
                                                                "xboxgames",
                                                                "ubisoft game launcher"};

}  // namespace

// Scans for a whole-name match: "games" is found, while "Games", "games2" and "c:\games" are not.
bool IsBroadFolderName(std::string_view lowerName) {
  return std::find(kBroadFolderNames.begin(), kBroadFolderNames.end(), lowerName) !=
         kBroadFolderNames.end();
}

}  // namespace velmorant::domain

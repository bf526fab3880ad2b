// Package match: the folder lists of the name-based save scans.
//
// Save folders that no manifest template names are found by their names: in
// the save hubs (the AppData folders and the user's save roots) and in save
// sub-folders of installation folders. Vendor and tool folders are never
// taken for a game's saves.
//
//   for (const std::string& hub : match::pirateScanHubs()) ...
//   if (match::isVendorFolderName("Microsoft")) ...   // true
//
// The lists are fixed; the folder functions read the environment, the known
// folders and the file system. Any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::match {

// The 72 lower-case vendor and tool folder names; the first 24 are also the
// deep scan's skip list.
extern const std::array<std::string_view, 72> vendorFolderNames;
// Whether the lower-cased `name` is one of vendorFolderNames.
bool isVendorFolderName(std::string_view name);

// The save sub-folder names probed inside installation folders, in order.
extern const std::array<std::string_view, 12> saveSubfolderNames;

// The user's existing save roots: Saved Games, Documents\My Games and
// Documents as the known folders give them, then the same three under `home`
// (when not empty); each folder once (compared cleaned and lower-cased),
// returned as built.
std::vector<std::string> userSaveRoots(std::string_view home);

// APPDATA, LOCALAPPDATA, the LocalLow folder beside it (each possibly empty),
// then userSaveRoots of USERPROFILE (or the profile folder).
std::vector<std::string> pirateScanHubs();

// USERPROFILE, else the profile folder the machine reports, else "".
std::string homeFolder();

}  // namespace velmorant::match

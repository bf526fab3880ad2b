// Package match: the folder lists of the name-based save scans.
//
// Save folders that no manifest template names are found by their names: in
// the save hubs (the AppData folders and the user's save roots) and in save
// sub-folders of installation folders. Vendor and tool folders are never
// taken for a game's saves.
//
//   for (const std::string& hub : match::pirateScanHubs(machine)) ...
//   if (match::isVendorFolderName("Microsoft")) ...   // true
//
// The lists are fixed; the folder functions read the environment, the known
// folders and the file system. Any thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/match/normalize.h"
#include "internal/util/context.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::match {

class leadingFolders;

// The 72 lower-case vendor and tool folder names; the first 24 are also the
// deep scan's skip list.
extern const std::array<std::string_view, 72> vendorFolderNames;
// Whether the lower-cased `name` is one of vendorFolderNames.
bool isVendorFolderName(std::string_view name);

// Whether a folder name is hidden from the name scans: it begins with "." or
// "$".
bool isHiddenFolderName(std::string_view name);

// The save sub-folder names probed inside installation folders, in order.
extern const std::array<std::string_view, 12> saveSubfolderNames;

// The user's existing save roots: Saved Games, Documents\My Games and
// Documents as the known folders give them, then the same three under `home`
// (when not empty); each folder once (compared cleaned and lower-cased),
// returned as built.
std::vector<std::string> userSaveRoots(std::string_view home);

// The machine's APPDATA, LOCALAPPDATA, the LocalLow folder beside it (each
// possibly empty), then userSaveRoots of its homeFolder.
std::vector<std::string> pirateScanHubs(const platform::Machine& machine);

// The save roots inside the Proton prefix of each Steam installation among
// `insts` (a Proton game keeps its saves in its own prefix): its user's
// AppData Roaming, Local and LocalLow, Saved Games, Documents\My Games,
// Documents, then the prefix's Public and ProgramData folders; existing
// folders only, each once. Reads the file system; a pass's `folders` (when
// given) rule out the missing ones without a stat.
std::vector<std::string> protonSaveRoots(const std::vector<domain::Installation>& insts,
                                         leadingFolders* folders = nullptr);

// Calls `visit(path, name)` for each folder directly inside each hub of
// pirateScanHubs(machine), hubs in order and names sorted, leaving out
// hidden and vendor folders; a hub that is empty, missing or unreadable is
// passed over. Stops before the next hub once `ctx` is done. Reads the file
// system.
using HubFolderFunc = std::function<void(const std::string& path, const std::string& name)>;
void forEachHubFolder(const Context& ctx, const platform::Machine& machine,
                      const HubFolderFunc& visit);

// One folder forEachHubFolder visits, with the name forms matching compares.
struct HubFolder {
  std::string path;
  std::string norm;         // normalizeName of the folder name
  Tokens tokens;            // uniqueTokens of its tokens
  std::string key;          // nameKey of tokens ("" when there are none)
  bool passedOver = false;  // hidden or a vendor's: the name scans leave it out
};
// The folders of forEachHubFolder, listed and tokenised once.
std::vector<HubFolder> listHubFolders(const Context& ctx, const platform::Machine& machine);
// The same for the folders directly inside `hubs` instead of pirateScanHubs().
std::vector<HubFolder> listHubFolders(const Context& ctx, const std::vector<std::string>& hubs);

// Hub folders indexed by normalised name, token key and token, so that a name
// is compared only with the folders that can match it instead of with all.
class HubFolderIndex {
 public:
  explicit HubFolderIndex(std::vector<HubFolder> folders);
  // The folders, in listing order, whose normalised name is `norm`, whose key
  // is `key` or that share a token of `tokens`: every folder that can equal
  // the name or hold its tokens or lie within them.
  std::vector<const HubFolder*> Candidates(const std::string& norm, const std::string& key,
                                           const Tokens& tokens) const;

 private:
  std::vector<HubFolder> folders_;
  std::unordered_map<std::string, std::vector<size_t>> byNorm_, byKey_, byToken_;
};

// The machine's USERPROFILE, else the profile folder it reports, else "".
std::string homeFolder(const platform::Machine& machine);

// What the name-based scan of one game offers to store: hub folders named
// like the game first, then its installations' save sub-folders.
struct pirateOffers {
  std::vector<std::string> paths;
  size_t hubFolders = 0;  // paths[0, hubFolders) are hub folders
};

// Whether `folder` holds one of `locs` (below it, not the folder itself).
bool holdsLocation(std::string_view folder, const std::vector<domain::SaveLocation>& locs);

}  // namespace velmorant::match

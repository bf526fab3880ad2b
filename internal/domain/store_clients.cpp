/*
 * Holds two constant tables, one of client executables with their role bits and one of URL
 * schemes, and hands them out as read-only spans. Callers filter the rows themselves; only the
 * scheme lookup searches here. The tables have static storage, so the spans and the texts in them
 * stay valid for the whole run.
 */
#include "internal/domain/store_clients.h"

#include <array>

namespace velmorant::domain {
namespace {

constexpr unsigned kProgram = kClientProgram, kMarker = kClientDirMarker, kMain = kClientMain,
                   kHelper = kClientHelper;

constexpr std::array<StoreClientExe, 18> kExes = {{
    {"Steam.exe", "steam", "Steam", kProgram | kMarker | kMain},
    {"steamservice.exe", "steam", "", kProgram},
    {"steamwebhelper.exe", "steam", "", kProgram | kHelper},
    {"GalaxyClient.exe", "gog", "GOG Galaxy", kProgram | kMarker | kMain},
    {"GalaxyClient Helper.exe", "gog", "", kHelper},
    {"EpicGamesLauncher.exe", "epic", "Epic Games Launcher", kProgram | kMarker | kMain},
    {"EpicWebHelper.exe", "epic", "", kHelper},
    {"EADesktop.exe", "ea", "EA app", kProgram | kMarker | kMain},
    {"EALauncher.exe", "ea", "", kProgram},
    {"OriginWebHelperService.exe", "ea", "", kProgram},
    {"UbisoftConnect.exe", "ubisoft", "", kProgram | kMarker},
    {"upc.exe", "ubisoft", "Ubisoft Connect", kProgram | kMain},
    {"Battle.net Launcher.exe", "battlenet", "", kProgram | kMarker},
    {"Battle.net.exe", "battlenet", "Battle.net", kProgram | kMain},
    {"RiotClientServices.exe", "riot", "Riot Client", kProgram | kMarker | kMain},
    {"CurseForge.exe", "", "", kProgram},
    {"Overwolf.exe", "", "", kProgram},
    {"LaunchBox.exe", "", "", kProgram},
}};

constexpr std::array<StoreClientSchemes, 7> kSchemes = {{
    {"steam", {"steam"}, "steam://open/main", "https://store.steampowered.com/about/"},
    {"gog", {"goggalaxy"}, "goggalaxy://", "https://www.gog.com/galaxy"},
    {"epic",
     {"com.epicgames.launcher"},
     "com.epicgames.launcher://",
     "https://store.epicgames.com/download"},
    {"ea", {"link2ea", "origin2", "origin"}, "", "https://www.ea.com/ea-app"},
    {"ubisoft", {"uplay"}, "", ""},
    {"battlenet", {"battlenet"}, "", ""},
    {"riot", {"riotclient"}, "", ""},
}};

}  // namespace

std::span<const StoreClientExe> StoreClientExes() { return kExes; }

std::span<const StoreClientSchemes> StoreClientSchemeTable() { return kSchemes; }

bool IsStoreClientScheme(std::string_view scheme) {
  // Rows with fewer than three schemes are padded with empty texts, so without this check "" would
  // match the padding and return true.
  if (scheme.empty()) return false;
  for (const StoreClientSchemes& row : kSchemes)
    for (std::string_view s : row.schemes)
      if (s == scheme) return true;
  return false;
}

}  // namespace velmorant::domain

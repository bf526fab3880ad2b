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

}  // namespace

std::span<const StoreClientExe> StoreClientExes() { return kExes; }

}  // namespace velmorant::domain

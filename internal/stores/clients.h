// Whether each store's desktop client is installed on the Windows machine,
// how to open it and where to download it, from the URL-scheme handlers in
// its registry.
//
//   for (const stores::ClientStatus& c : stores::DetectClients(machine))
//     if (c.installed) ...
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::platform {
class Machine;
}

namespace velmorant::stores {

struct ClientStatus {
  std::string store;        // "steam", "gog", "epic" or "ea"
  bool installed = false;   // a handler for one of the store's schemes is registered
  std::string exePath;      // the handler's program; empty when there is none
  std::string openUri;      // opens the client; may be empty (EA without a scheme)
  std::string downloadUrl;  // the client's download page
  bool operator==(const ClientStatus&) const = default;
};
// {"store", "installed", "exePath", "openUri", "downloadUrl"}
void to_json(nlohmann::json& j, const ClientStatus& v);

// Four records, Steam, GOG, Epic, EA. A scheme counts when the machine's
// classes root names an open command for it ("<scheme>\shell\open\command").
// Reads the registry only (asking the desktop costs seconds per scheme);
// never fails.
std::vector<ClientStatus> DetectClients(const platform::Machine& machine);

// The default value of HKCR "<scheme>\shell\open\command" in the
// machine's registry, or "".
std::string schemeCommand(const platform::Machine& machine, std::string_view scheme);

// The program at the head of a command line: the text between the first two
// double quotes when it begins with one, else up to the first space. Pure.
std::string exeFromCommand(std::string_view command);

}  // namespace velmorant::stores

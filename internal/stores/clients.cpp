/*
 * Builds one status record per store with a download page, using the URL handlers registered on
 * the machine passed in. DetectClients walks the scheme table, asks schemeCommand about a row's
 * schemes in order and hands the first command found to exeFromCommand. A store without a handler
 * still gets a record, with installed left false.
 */
#include "internal/stores/clients.h"

#include <nlohmann/json.hpp>

#include "internal/domain/store_clients.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/strings.h"

namespace velmorant::stores {

void to_json(nlohmann::json& j, const ClientStatus& v) {
  j = nlohmann::json{{"store", v.store},
                     {"installed", v.installed},
                     {"exePath", v.exePath},
                     {"openUri", v.openUri},
                     {"downloadUrl", v.downloadUrl}};
}

std::string schemeCommand(const platform::Machine& machine, std::string_view scheme) {
  if (scheme.empty()) return "";
  std::optional<std::string> v = machine.Registry().GetString(
      platform::Hive::ClassesRoot, std::string(scheme) + "\\shell\\open\\command", "");
  return v.value_or("");
}

std::string exeFromCommand(std::string_view command) {
  const std::string s = strutil::TrimSpace(command);
  if (s.empty()) return "";
  if (s[0] == '"') {
    if (size_t end = s.find('"', 1); end != std::string::npos) return s.substr(1, end - 1);
  }
  // A quote that is never closed falls through to here, so it stays at the head of the result.
  // With no space, find gives npos and substr keeps the whole text.
  return s.substr(0, s.find(' '));
}

std::vector<ClientStatus> DetectClients(const platform::Machine& machine) {
  std::vector<ClientStatus> out;
  for (const domain::StoreClientSchemes& row : domain::StoreClientSchemeTable()) {
    if (row.downloadUrl.empty()) continue;  // not one of the listed desktop clients
    ClientStatus c{.store = std::string(row.kind),
                   .openUri = std::string(row.openUri),
                   .downloadUrl = std::string(row.downloadUrl)};
    std::string winner;
    for (std::string_view scheme : row.schemes) {
      if (scheme.empty()) continue;
      if (std::string cmd = schemeCommand(machine, scheme); !cmd.empty()) {
        winner = std::string(scheme);
        c.exePath = exeFromCommand(cmd);
        break;
      }
    }
    c.installed = !winner.empty();
    if (c.installed && c.openUri.empty()) c.openUri = winner + "://";
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace velmorant::stores

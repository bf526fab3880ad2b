#include "internal/stores/clients.h"

#include <nlohmann/json.hpp>

#include "internal/platform/machine/machine.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

struct clientRow {
  const char* store;
  std::vector<const char*> schemes;
  const char* openUri;  // "" for none
  const char* downloadUrl;
};

const std::vector<clientRow>& clientTable() {
  static const std::vector<clientRow> rows = {
      {"steam", {"steam"}, "steam://open/main", "https://store.steampowered.com/about/"},
      {"gog", {"goggalaxy"}, "goggalaxy://", "https://www.gog.com/galaxy"},
      {"epic",
       {"com.epicgames.launcher"},
       "com.epicgames.launcher://",
       "https://store.epicgames.com/download"},
      {"ea", {"link2ea", "origin2", "origin"}, "", "https://www.ea.com/ea-app"},
  };
  return rows;
}

}  // namespace

void to_json(nlohmann::json& j, const ClientStatus& v) {
  j = nlohmann::json{{"store", v.store},
                     {"installed", v.installed},
                     {"exePath", v.exePath},
                     {"openUri", v.openUri},
                     {"downloadUrl", v.downloadUrl}};
}

std::string schemeCommand(std::string_view scheme) {
  if (scheme.empty()) return "";
  std::optional<std::string> v = platform::Current()->Registry().GetString(
      platform::Hive::ClassesRoot, std::string(scheme) + "\\shell\\open\\command", "");
  return v.value_or("");
}

std::string exeFromCommand(std::string_view command) {
  const std::string s = strutil::TrimSpace(command);
  if (s.empty()) return "";
  if (s[0] == '"') {
    if (size_t end = s.find('"', 1); end != std::string::npos) return s.substr(1, end - 1);
  }
  return s.substr(0, s.find(' '));
}

std::vector<ClientStatus> DetectClients() {
  std::vector<ClientStatus> out;
  for (const clientRow& row : clientTable()) {
    ClientStatus c{.store = row.store, .openUri = row.openUri, .downloadUrl = row.downloadUrl};
    std::string winner;
    for (const char* scheme : row.schemes) {
      if (std::string cmd = schemeCommand(scheme); !cmd.empty()) {
        winner = scheme;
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

// The Steam store's name of an app id, for Goldberg folders of unknown games.
#include <nlohmann/json.hpp>

#include "internal/match/service.h"
#include "internal/platform/http/http.h"
#include "internal/util/jsonin.h"

namespace velmorant::match {
namespace {

constexpr std::chrono::milliseconds kSteamNameTimeout{6000};

// The "name" inside "data" of the first member whose "success" is true.
std::string nameFromBody(const std::string& body) {
  Result<nlohmann::ordered_json> parsed = util::ParseOrderedJson(body);
  if (!parsed || !parsed->is_object()) return "";
  const nlohmann::ordered_json& doc = *parsed;
  for (const auto& [id, app] : doc.items()) {
    if (!app.is_object()) continue;
    auto success = app.find("success");
    if (success == app.end() || !success->is_boolean() || !success->get<bool>()) continue;
    auto data = app.find("data");
    if (data == app.end() || !data->is_object()) return "";
    auto name = data->find("name");
    return name != data->end() && name->is_string() ? name->get<std::string>() : "";
  }
  return "";
}

}  // namespace

std::string Service::resolveSteamName(const Context& ctx, int64_t appID) {
  static const http::Client client({.timeout = kSteamNameTimeout});
  Result<http::Response> res = client.Do(
      ctx, http::Request::Get(steamStoreBase_ + "/api/appdetails?appids=" + std::to_string(appID)));
  if (!res || res->status != 200) return "";
  return nameFromBody(res->body);
}

}  // namespace velmorant::match

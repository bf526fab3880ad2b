// The Steam store's name of an app id, for Goldberg folders of unknown games.
#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/match/service.h"
#include "internal/util/jsonin.h"

namespace velmorant::match {
namespace {

constexpr long kSteamNameTimeoutMs = 6000;

struct Transfer {
  const Context* ctx;
  std::string body;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// A non-zero answer makes libcurl abort the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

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
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (ctx.Done()) return "";

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return "";
  const std::string url = steamStoreBase_ + "/api/appdetails?appids=" + std::to_string(appID);
  Transfer transfer{&ctx, {}};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kSteamNameTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl_easy_perform(h) != CURLE_OK) return "";
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return "";
  return nameFromBody(transfer.body);
}

}  // namespace velmorant::match

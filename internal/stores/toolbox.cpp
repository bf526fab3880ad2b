/*
 * Keeps store credentials in the vault as JSON text, sends web requests, and finds sign-in codes
 * in pasted text. Saving encodes a bundle and loading decodes it again under the same four key
 * names, so a key changed on one side must change on the other. Requests pass through the client's
 * own result, and failures come back as error values for the caller to hand on.
 */
#include "internal/stores/toolbox.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/secrets/secrets.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"

namespace velmorant::stores {

std::string encodeTokens(const tokenBundle& tb) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!tb.APIKey.empty()) j["apiKey"] = tb.APIKey;
  if (!tb.AccessToken.empty()) j["accessToken"] = tb.AccessToken;
  if (!tb.RefreshToken.empty()) j["refreshToken"] = tb.RefreshToken;
  // Zero stands for no expiry. Leaving it out loses nothing, because loadTokens starts from a
  // default bundle whose ExpiresAt is already 0.
  if (tb.ExpiresAt != 0) j["expiresAt"] = tb.ExpiresAt;
  return j.dump();
}

Status saveTokens(secrets::Vault& vault, std::string_view ns, std::string_view name,
                  const tokenBundle& tb) {
  return vault.Set(ns, name, encodeTokens(tb));
}

Result<tokenBundle> loadTokens(secrets::Vault& vault, std::string_view ns, std::string_view name) {
  Result<std::string> raw = vault.Get(ns, name);
  if (!raw) return Fail(raw.error());
  tokenBundle tb;
  Result<nlohmann::json> doc = util::ParseJson(*raw);
  // Success with a default bundle: the caller cannot tell a damaged value from one stored as {}.
  if (!doc || !doc->is_object()) return tb;
  auto text = [&](const char* key, std::string& out) {
    auto it = doc->find(key);
    if (it != doc->end() && it->is_string()) out = it->get<std::string>();
  };
  text("apiKey", tb.APIKey);
  text("accessToken", tb.AccessToken);
  text("refreshToken", tb.RefreshToken);
  if (auto it = doc->find("expiresAt"); it != doc->end() && it->is_number_integer()) {
    tb.ExpiresAt = it->get<int64_t>();
  }
  return tb;
}

Status httpJSON(const Context& ctx, const http::Client& hc, const http::Request& req,
                nlohmann::json* dest) {
  Result<http::Response> res = hc.Do(ctx, req);
  if (!res) return Fail(res.error());
  if (res->status < 200 || res->status > 299) {
    std::string_view head(res->body);
    return Fail(Errorf("http {}: {}", res->status,
                       strutil::TrimSpace(head.substr(0, std::min(head.size(), kErrorSnippet)))));
  }
  if (!dest) return Ok();
  // Checked before parsing, since a body cut short would otherwise be reported as invalid JSON.
  if (res->truncated) return Fail(Error("response too large"));
  Result<nlohmann::json> doc = util::ParseJson(res->body);
  if (!doc) return Fail(doc.error());
  *dest = std::move(*doc);
  return Ok();
}

Result<http::Response> httpRaw(const Context& ctx, const http::Client& hc, http::Request req) {
  // `req` is this function's own copy, so the caller's request keeps its limit.
  req.maxBody = kRawBodyLimit;
  return hc.Do(ctx, req);
}

std::string extractCode(std::string_view text, const re2::RE2& pattern) {
  const std::string trimmed = strutil::TrimSpace(text);
  std::string code;
  if (RE2::PartialMatch(trimmed, pattern, &code)) return code;
  // A bare code passes; an address without a code holds '/' and gives "".
  if (!trimmed.empty() && trimmed.find_first_of(" \t\n/?&=\"") == std::string::npos) {
    return trimmed;
  }
  return "";
}

const re2::RE2& epicCodePattern() {
  static const re2::RE2 re(R"re(authorizationCode["\s:=]+([0-9a-fA-F]{20,}))re");
  return re;
}

const re2::RE2& gogCodePattern() {
  static const re2::RE2 re(R"re(code=([A-Za-z0-9_\-]+))re");
  return re;
}

const re2::RE2& steamID64Pattern() {
  // Unanchored: the 17 digits (4 fixed, 13 free) are also found inside a profile address.
  static const re2::RE2 re(R"re(7656\d{13})re");
  return re;
}

}  // namespace velmorant::stores

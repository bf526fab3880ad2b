/*
 * Reads loosely typed JSON answers without throwing, hides credentials in text meant for logs, and
 * keeps access tokens fresh. The JSON readers share one lookup that yields null for anything
 * absent, and each turns null or a wrong type into its own empty value, so calls can be nested
 * without checks. The token routine goes through the toolbox's load and save, with the store's own
 * refresh step passed in as a function.
 */
#include "internal/stores/wire.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/stores/toolbox.h"
#include "internal/util/strings.h"

namespace velmorant::stores::wire {
namespace {

// The pointer leads into `j` itself, so it is valid only while `j` lives unchanged.
const nlohmann::json* field(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::string Str(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* v = field(j, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  // Ids sent as numbers keep all their digits this way; floats and booleans fall through to "".
  if (v->is_number_integer()) return v->dump();
  return {};
}

int64_t Int(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* v = field(j, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The range check keeps the cast defined: int64_t ends near 9.22e18. 3.0 gives 3, while 2.5
    // fails the trunc test and gives 0.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  return 0;
}

const nlohmann::json& Arr(const nlohmann::json& j, std::string_view key) {
  // Static, so the returned reference stays valid after the call. When the field is found, the
  // reference points into `j` instead, and `j` must outlive it.
  static const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json* v = field(j, key);
  return v && v->is_array() ? *v : empty;
}

const nlohmann::json& Obj(const nlohmann::json& j, std::string_view key) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* v = field(j, key);
  return v && v->is_object() ? *v : empty;
}

std::string RedactedSnippet(std::string_view body, std::size_t max,
                            std::initializer_list<std::string_view> secrets) {
  std::string out(body);
  for (std::string_view s : secrets) {
    // Exact secrets go first, wherever they stand; the patterns below then catch values known only
    // by their field name.
    if (!s.empty()) out = strutil::ReplaceAll(out, s, "[redacted]");
  }
  // "name": "value" / "name": 123 and name=value, for names that carry
  // credentials or the user's address.
  static const re2::RE2 jsonField(
      R"re((?i)("(?:[a-z_]*token[a-z_]*|code|email|password|secret|client_secret)"\s*:\s*)("(?:[^"\\]|\\.)*"|[0-9]+))re");
  static const re2::RE2 formField(
      R"re((?i)(\b(?:[a-z_]*token[a-z_]*|code|email|password|client_secret)=)[^&\s"]*)re");
  // Group 1 keeps the name, colon and spacing. A numeric value becomes a quoted string, so "code":
  // 123 turns into "code": "[redacted]".
  RE2::GlobalReplace(&out, jsonField, R"(\1"[redacted]")");
  RE2::GlobalReplace(&out, formField, R"(\1[redacted])");
  out = strutil::TrimSpace(out);
  if (out.size() > max) {
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    // `cut` has stepped back over continuation bytes (10xxxxxx) to the start of a character. With
    // two-byte letters and max 3, it ends at 2 and keeps one whole letter.
    out.resize(cut);
  }
  return out;
}

http::Request BearerGet(std::string url, const std::string& token) {
  http::Request req = http::Request::Get(std::move(url));
  req.headers.emplace_back("Authorization", "Bearer " + token);
  return req;
}

Result<std::string> EnsureAccessToken(
    secrets::Vault& vault, std::string_view ns, std::string_view name, int64_t now,
    std::string_view noTokens, std::string_view saveFailed,
    const std::function<Result<RefreshedTokens>(const std::string& refreshToken)>& refresh) {
  Result<tokenBundle> stored = loadTokens(vault, ns, name);
  if (!stored) return Fail(Error(std::string(noTokens)));
  // A token whose expiry equals `now` counts as expired. `now` must be in the unit of ExpiresAt,
  // Unix seconds.
  if (!stored->AccessToken.empty() && now < stored->ExpiresAt) return stored->AccessToken;
  Result<RefreshedTokens> t = refresh(stored->RefreshToken);
  if (!t) return Fail(t.error());
  if (t->refresh.empty()) t->refresh = stored->RefreshToken;  // not rotated this time
  if (Status st = saveTokens(
          vault, ns, name,
          tokenBundle{
              .AccessToken = t->access, .RefreshToken = t->refresh, .ExpiresAt = t->expiresAt});
      !st) {
    return Fail(Wrap(st.error(), saveFailed));
  }
  return t->access;
}

}  // namespace velmorant::stores::wire

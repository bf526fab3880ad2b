// The providers' shared toolbox: the token bundle kept in the secrets vault,
// the two request helpers with their reading limits and error form, the
// authorisation-code finder and the three patterns the providers match.
//
//   nlohmann::json page;
//   if (Status st = httpJSON(ctx, hc, http::Request::Get(base + "/v1/games"), &page); !st)
//     return Fail(st.error());   // "http 401: {...}" or the transport error
//   Result<tokenBundle> tb = loadTokens(vault, "gog", account.ExternalID);
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/platform/http/http.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace re2 {
class RE2;
}

namespace velmorant::secrets {
class Vault;
}

namespace velmorant::stores {

// Most bytes httpRaw reads of a body (8 MiB).
inline constexpr std::size_t kRawBodyLimit = 8u << 20;
// Most bytes of a non-2xx body that an httpJSON error quotes.
inline constexpr std::size_t kErrorSnippet = 400;

// One set of credentials as the vault keeps it: a compact JSON object with
// "apiKey", "accessToken", "refreshToken" and "expiresAt" (Unix seconds), each
// left out when empty or zero.
struct tokenBundle {
  std::string APIKey;
  std::string AccessToken;
  std::string RefreshToken;
  int64_t ExpiresAt = 0;
  bool operator==(const tokenBundle&) const = default;
};

// The bundle's JSON text, e.g. {"apiKey":"K"} for a bundle with only a key.
std::string encodeTokens(const tokenBundle& tb);

// Stores `tb` under (ns, name), replacing an earlier value. Gives the vault's
// error. Does file I/O.
Status saveTokens(secrets::Vault& vault, std::string_view ns, std::string_view name,
                  const tokenBundle& tb);

// The bundle under (ns, name). A vault error (secrets::ErrSecretNotFound for a
// missing entry) is returned as it is; a stored value that is not a JSON
// object reads as an empty bundle, a field of the wrong type as empty.
Result<tokenBundle> loadTokens(secrets::Vault& vault, std::string_view ns, std::string_view name);

// Sends `req` under `ctx` and, for a 2xx answer, decodes its body as one JSON
// value into `dest` (nullptr: the body is not looked at). Fails with the
// client's transport error (never the address), the JSON reader's error
// ("invalid JSON", also for an empty body when `dest` is given), "response
// too large" for a body over the client's limit, or "http <status>: <first
// 400 bytes of the body, trimmed>" for any other status. Blocks.
Status httpJSON(const Context& ctx, const http::Client& hc, const http::Request& req,
                nlohmann::json* dest);

// Sends `req` under `ctx` and gives the answer with at most 8 MiB of its body,
// whatever the status. Fails only with the transport error. Blocks.
Result<http::Response> httpRaw(const Context& ctx, const http::Client& hc, http::Request req);

// The authorisation code in what the user pasted: the first group of `pattern`
// when it matches the trimmed text; else the trimmed text itself when it is
// not empty and holds none of space, tab, line feed, '/', '?', '&', '=' and
// '"'; else "". Pure.
std::string extractCode(std::string_view text, const re2::RE2& pattern);

// The patterns, compiled once on first use:
//   authorizationCode["\s:=]+([0-9a-fA-F]{20,})   Epic authorisation code
//   code=([A-Za-z0-9_\-]+)                        GOG authorisation code
//   7656\d{13}                                    a SteamID64
const re2::RE2& epicCodePattern();
const re2::RE2& gogCodePattern();
const re2::RE2& steamID64Pattern();

}  // namespace velmorant::stores

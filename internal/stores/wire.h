// Small helpers the store providers share for reading web answers and
// writing log lines about them. Internal to package stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/platform/http/http.h"
#include "internal/util/error.h"

namespace velmorant::secrets {
class Vault;
}

namespace velmorant::stores::wire {

// Field `key` of object `j` as text / integer; "" or 0 when `j` is not an
// object, the field is missing or has another type. A whole-number float
// reads as an integer; a number read as text gives its decimal form.
std::string Str(const nlohmann::json& j, std::string_view key);
int64_t Int(const nlohmann::json& j, std::string_view key);
// Field `key` of `j` when it is an array / object, else an empty one.
const nlohmann::json& Arr(const nlohmann::json& j, std::string_view key);
const nlohmann::json& Obj(const nlohmann::json& j, std::string_view key);

// A body snippet that is safe to log: every occurrence of each of `secrets`
// (tokens, codes, keys the request carried) and the values of fields whose
// names look like credentials or personal data ("access_token", "code",
// "email", …; JSON or form style) replaced by "[redacted]", white space
// trimmed, then cut to at most `max` bytes (never inside a UTF-8 sequence).
std::string RedactedSnippet(std::string_view body, std::size_t max,
                            std::initializer_list<std::string_view> secrets = {});

// A GET of `url` with the header Authorization "Bearer <token>".
http::Request BearerGet(std::string url, const std::string& token);

// A refreshed token set from a store's token service.
struct RefreshedTokens {
  std::string access, refresh;
  int64_t expiresAt = 0;
};

// A usable access token for the account whose tokens the vault keeps under
// (ns, name): the stored one while `now` is before its expiry, else the one
// `refresh` buys with the stored refresh token. A refreshed set (the old
// refresh token kept when the answer carries none) is saved before its
// access token is given out; a failed save fails with `saveFailed`
// wrapping the vault's error, because a rotated refresh token that is not
// kept would lose the account. A missing or unreadable entry fails with
// `noTokens`; `refresh`'s error is returned as it is. Does file I/O.
Result<std::string> EnsureAccessToken(
    secrets::Vault& vault, std::string_view ns, std::string_view name, int64_t now,
    std::string_view noTokens, std::string_view saveFailed,
    const std::function<Result<RefreshedTokens>(const std::string& refreshToken)>& refresh);

}  // namespace velmorant::stores::wire

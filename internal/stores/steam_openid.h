// Steam sign-in in the system browser (OpenID 2.0, relying party on the
// loopback interface): a one-route server on a free 127.0.0.1 port receives
// the browser's return, the assertion is checked strictly and then confirmed
// with Steam by direct verification, and the SteamID64 is handed back.
//
//   Result<std::string> id = stores::steamOpenIDLogin(ctx, hc, [&](const std::string& url) {
//     return app.OpenURL(url);
//   });
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::http {
class Client;
}

namespace velmorant::stores {

// Opens an address in the system browser; an error when it cannot.
using OpenURLFunc = std::function<Status(const std::string& url)>;

// Query parameters of the browser's return, in the order they came.
using OpenIDParams = std::vector<std::pair<std::string, std::string>>;

struct SteamOpenIDOptions {
  // The Steam community site: sign-in endpoint "/openid/login", claimed ids
  // "/openid/id/<SteamID64>". Tests pass a loopback fake.
  std::string community = "https://steamcommunity.com";
  // How long the sign-in waits for the browser, on the context's clock.
  std::chrono::seconds timeout{180};
};

// Runs one sign-in: listens on 127.0.0.1 (port chosen by the system), calls
// `open` once with Steam's sign-in address and waits for the first of: the
// context ends (its error), the time-out ("истекло время ожидания входа
// Steam (3 мин)"), a refused return ("Steam OpenID: проверка не пройдена"),
// a confirmed SteamID64. When `open` fails its error is returned at once. The
// listener exists only during the call. Blocks; any thread.
Result<std::string> steamOpenIDLogin(const Context& ctx, const http::Client& hc,
                                     const OpenURLFunc& open, const SteamOpenIDOptions& opts = {});

// The SteamID64 of an assertion that passes the local checks: "openid.mode"
// is "id_res", "openid.return_to" equals `returnTo`, "openid.op_endpoint" is
// the community site's "/openid/login", "openid.claimed_id" is exactly the
// site's "/openid/id/" followed by a SteamID64 (17 digits, nothing more), and
// "openid.signed" names both "claimed_id" and "identity". None otherwise.
// Pure.
std::optional<std::string> checkSteamAssertion(const OpenIDParams& params,
                                               std::string_view returnTo,
                                               std::string_view community);

// Asks Steam to confirm the assertion (the parameters with "openid.mode" set
// to "check_authentication", POSTed as a form). True exactly when one line of
// the first 4096 bytes of the answer is "is_valid:true". Any failure gives
// false. Blocks on the network.
bool verifySteamOpenID(const Context& ctx, const http::Client& hc, const OpenIDParams& params,
                       std::string_view community);

}  // namespace velmorant::stores

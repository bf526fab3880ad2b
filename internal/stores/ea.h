// The EA provider: EA has no sign-in page the program can open, but a user
// signed in on EA's site can paste the address the browser ended on (with an
// authorisation code or an access token) or a bare token. The token is kept
// in the vault under the persona id and never refreshed; the owned titles
// come from EA's e-commerce service, their names from one request per offer.
//
//   stores::EaProvider ea(hc);
//   Result<AccountInfo> who = ea.AddAccount(ctx, {.AuthCode = pasted}, vault);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/stores/provider.h"
#include "internal/util/clock.h"

namespace velmorant::http {
class Client;
}

namespace velmorant::stores {

struct EaOptions {
  std::string accounts = "https://accounts.ea.com";   // code exchange
  std::string gateway = "https://gateway.ea.com";     // persona
  std::string ecommerce = "https://api1.origin.com";  // entitlements, offer names
  std::string site = "https://www.ea.com";            // the exchange's redirect address
  const Clock* clock = nullptr;                       // the system clock if null
};

class EaProvider : public Provider {
 public:
  // `hc` must outlive the provider.
  explicit EaProvider(const http::Client& hc, EaOptions opts = {});

  // Takes an access token from the paste (or exchanges a code), learns the
  // persona and saves the token under ("ea", persona id) for 3,000 s. Fails
  // with "вставь URL после входа EA (с ?code=… или #access_token=…)", the
  // exchange and persona texts with EA's status, or a transport error.
  Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                 secrets::Vault& vault) override;
  // The entitlements whose offer type names a game, each named through the
  // catalog (8 requests at a time). Fails with "EA: нет токена —
  // переподключи аккаунт", the entitlements texts, or the "нашёл игры, но не
  // получил названия" text when no game offer got a name.
  Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx, const domain::StoreAccount& acct,
                                             secrets::Vault& vault) override;
  LoginPage LoginURL() const override;
  std::string Store() const override { return "ea"; }

 private:
  Result<std::string> exchangeCode(const Context& ctx, const std::string& code) const;
  Result<std::pair<std::string, std::string>> identity(const Context& ctx,
                                                       const std::string& token) const;
  std::map<std::string, std::string> offerNames(const Context& ctx, const std::string& token,
                                                const std::vector<std::string>& offers) const;

  const http::Client& hc_;
  EaOptions opts_;
  const Clock& clock_;
};

// The value of parameter `name` in pasted text: from the first "<name>=" to
// the first "&", double quote, space, tab or line feed, query-decoded (the
// raw value when decoding fails or gives ""); "" when the name is absent.
// Pure.
std::string eaURLParam(std::string_view text, std::string_view name);

}  // namespace velmorant::stores

// The GOG store provider: the user signs in on GOG's page in the browser and
// pastes the final address (or the code in it); the provider trades the code
// for OAuth tokens kept in the vault under the GOG user id, refreshes them
// when they expire and reads the owned products page by page.
//
//   stores::GogProvider gog(hc, {.clientSecret = cfg.GogClientSecret});
//   Result<AccountInfo> who = gog.AddAccount(ctx, {.AuthCode = pasted}, vault);
#pragma once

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

// The GOG client's own OAuth client id. Its secret is the setting
// config::Config::GogClientSecret.
inline constexpr std::string_view kGogClientID = "13277885205171370";

struct GogOptions {
  std::string auth = "https://auth.gog.com";    // sign-in page and tokens
  std::string embed = "https://embed.gog.com";  // user data, products, redirect
  std::string clientSecret;                     // "" takes the setting's default
  const Clock* clock = nullptr;                 // the system clock if null
};

class GogProvider : public Provider {
 public:
  // `hc` must outlive the provider.
  explicit GogProvider(const http::Client& hc, GogOptions opts = {});

  // Trades the pasted code for tokens and saves them under ("gog", user id).
  // Fails with "вставь код или URL с code=… из GOG" (nothing usable pasted),
  // "GOG: пустой ответ токена", "http <status>: <answer>", a transport error
  // or the vault's error. Blocks on the network.
  Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                 secrets::Vault& vault) override;
  // Up to 50 product pages; any failed page fails the fetch. Refreshes an
  // expired token first and saves the new tokens before using them (a failed
  // save is an error). "GOG: нет токена — переподключи аккаунт" when the
  // vault holds no tokens for the account. Blocks on the network.
  Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx, const domain::StoreAccount& acct,
                                             secrets::Vault& vault) override;
  LoginPage LoginURL() const override;
  std::string Store() const override { return "gog"; }

 private:
  struct Tokens {
    std::string access, refresh, userID;
    int64_t expiresAt = 0;
  };
  Result<Tokens> exchange(const Context& ctx,
                          std::vector<std::pair<std::string, std::string>> query) const;
  Result<std::string> ensureToken(const Context& ctx, secrets::Vault& vault,
                                  const domain::StoreAccount& acct) const;
  std::string redirect() const;

  const http::Client& hc_;
  GogOptions opts_;
  const Clock& clock_;
};

// A product image as an address: "//host/x" becomes
// "https://host/x_product_card_v2_mobile_slider_639.jpg"; anything else is
// given unchanged. Pure.
std::string gogImageURL(std::string_view image);

}  // namespace velmorant::stores

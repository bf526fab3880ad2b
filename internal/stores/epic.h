// The Epic Games store provider: the user signs in on Epic's site and pastes
// the authorisation code that Epic shows; the provider trades it for OAuth
// tokens kept in the vault under the Epic account id, refreshes them when
// they expire, pages through the library and resolves titles and images
// through the catalog, several namespaces at a time.
//
//   stores::EpicProvider epic(hc, {.clientSecret = cfg.EpicClientSecret});
//   Result<std::vector<OwnedTitle>> owned = epic.FetchOwned(ctx, account, vault);
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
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

// The Epic launcher's own OAuth client id. Its secret is the setting
// config::Config::EpicClientSecret.
inline constexpr std::string_view kEpicClientID = "58c85ec4e3559b45e47698491ef84c3b";

struct EpicOptions {
  std::string site = "https://www.epicgames.com";  // sign-in page
  std::string account = "https://account-public-service-prod03.ol.epicgames.com";
  std::string library = "https://library-service.live.use1a.on.epicgames.com";
  std::string catalog = "https://catalog-public-service-prod06.ol.epicgames.com";
  std::string clientSecret;      // "" takes the setting's default
  const Clock* clock = nullptr;  // the system clock if null
};

// One library record.
struct EpicRecord {
  std::string Namespace, CatalogItemID, AppName;
};

// One resolved catalog entry.
struct EpicCatalogItem {
  std::string Title;
  bool IsGame = false;
  std::string ImageURL;
};

class EpicProvider : public Provider {
 public:
  // `hc` must outlive the provider.
  explicit EpicProvider(const http::Client& hc, EpicOptions opts = {});

  // Trades the pasted code (or a pasted JSON page holding it) for tokens
  // and saves them under ("epic", account id). Fails with "вставь
  // authorizationCode из Epic", "Epic: пустой ответ токена", "http <status>:
  // <answer>", a transport error or the vault's error. Blocks.
  Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                 secrets::Vault& vault) override;
  // Library pages (at most 100 requests; stops after the page that takes the
  // count past 5,000), namespace "ue" dropped, titles from the catalog. A
  // failed library page fails the fetch; so does a fetch in which records
  // remained but no catalog request succeeded ("Epic: каталог недоступен —
  // названия игр не получены, попробуй позже"), so a catalog outage never
  // empties the account's list.
  // Refreshed tokens are saved before use (a failed save is an error).
  Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx, const domain::StoreAccount& acct,
                                             secrets::Vault& vault) override;
  LoginPage LoginURL() const override;
  std::string Store() const override { return "epic"; }

 private:
  struct Tokens {
    std::string access, refresh, accountID, displayName;
    int64_t expiresAt = 0;
  };
  Result<Tokens> token(const Context& ctx,
                       const std::vector<std::pair<std::string, std::string>>& body) const;
  Result<std::string> ensureToken(const Context& ctx, secrets::Vault& vault,
                                  const domain::StoreAccount& acct) const;
  // The resolved entries, and how many catalog requests succeeded.
  std::pair<std::map<std::string, EpicCatalogItem>, std::size_t> catalogItems(
      const Context& ctx, const std::string& access, const std::vector<EpicRecord>& records) const;

  const http::Client& hc_;
  EpicOptions opts_;
  const Clock& clock_;
};

// The Unix seconds of an RFC 3339 time ("2026-01-02T03:04:05.678Z",
// "…+02:00"); none when the text is not one. Pure.
std::optional<int64_t> parseRFC3339(std::string_view text);

// The entries of one catalog answer (an object from item id to entry): a
// game when some category path's first segment is "games"; the image by
// type, "OfferImageTall" > "DieselGameBoxTall" > "Thumbnail" >
// "DieselStoreFrontTall". Pure.
std::map<std::string, EpicCatalogItem> parseEpicCatalog(const nlohmann::json& answer);

}  // namespace velmorant::stores

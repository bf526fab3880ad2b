// The Steam store provider: links a Steam account by its SteamID64 (typed as
// the number, a profile address or a vanity name) and reads the titles it
// owns, first from the profile's public games page (no key needed), then from
// the Web API when the user stored a Web API key.
//
//   stores::SteamProvider steam(hc);             // the real Steam hosts
//   Result<AccountInfo> who = steam.AddAccount(ctx, {.SteamRef = "76561..."}, vault);
//   Result<std::vector<OwnedTitle>> owned = steam.FetchOwned(ctx, account, vault);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/stores/provider.h"

namespace velmorant::http {
class Client;
}

namespace velmorant::stores {

// Where the Steam services live. Tests pass loopback fakes; nothing else
// changes them.
struct SteamHosts {
  std::string webAPI = "https://api.steampowered.com";
  std::string community = "https://steamcommunity.com";
  std::string media = "https://cdn.cloudflare.steamstatic.com";
};

class SteamProvider : public Provider {
 public:
  // `hc` is the store service's shared client and must outlive the provider.
  explicit SteamProvider(const http::Client& hc, SteamHosts hosts = {});

  // Saves a typed Web API key as the key of every Steam account (a failed
  // save is ignored), resolves `SteamRef` and reads the persona. Fails with
  // "укажи SteamID64 или войди через Steam" (no reference), the vanity text
  // (a name but no key), "не удалось распознать аккаунт «<ref>»" (unknown
  // name) or a transport error. Blocks on the network.
  Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                 secrets::Vault& vault) override;
  // The games page first, the Web API second; fails with the page's error
  // wrapped in a hint, or the "библиотека пуста…" text when both gave
  // nothing. Blocks on the network.
  Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx, const domain::StoreAccount& acct,
                                             secrets::Vault& vault) override;
  // No sign-in page and no hint: Steam accounts are linked from a typed
  // reference or through the browser sign-in (steam_openid.h).
  LoginPage LoginURL() const override { return {}; }
  std::string Store() const override { return "steam"; }

 private:
  Result<std::string> resolveSteamID(const Context& ctx, const std::string& key,
                                     const std::string& ref) const;
  std::pair<std::string, std::string> persona(const Context& ctx, const std::string& key,
                                              const std::string& id) const;
  std::pair<std::string, std::string> personaXML(const Context& ctx, const std::string& id) const;
  Result<std::vector<OwnedTitle>> fetchOwnedKeyless(const Context& ctx,
                                                    const std::string& id) const;
  Result<std::vector<OwnedTitle>> fetchOwnedAPI(const Context& ctx, const std::string& key,
                                                const std::string& id) const;

  const http::Client& hc_;
  SteamHosts hosts_;
};

// The "rgGames" array cut out of a games page, from its "[" to the matching
// "]" (brackets inside JSON strings do not count); "" when the page has no
// such array or ends inside it. Pure.
std::string extractRgGames(std::string_view page);

// Minutes from a games page's "hours_forever" text: thousands commas removed,
// hours × 60 truncated; 0 for an empty or unreadable text. Pure.
int64_t hoursToMinutes(std::string_view hours);

// Persona name and avatar from a profile's "?xml=1" document (root elements
// "steamID" and "avatarFull", trimmed); empty values when the text is not
// XML. Pure; entities other than XML's own are not expanded.
std::pair<std::string, std::string> parseProfileXML(std::string_view xml);

}  // namespace velmorant::stores

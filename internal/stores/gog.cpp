/*
 * Links a GOG account and lists its games over HTTP. AddAccount cuts the code out of the pasted
 * text, trades it through exchange and saves the tokens under the user id in the answer.
 * FetchOwned starts from that vault entry, so an account must be added first: ensureToken yields a
 * usable access token, refreshing through the same exchange, and the product pages are then read
 * with it.
 */
#include "internal/stores/gog.h"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/platform/http/http.h"
#include "internal/stores/toolbox.h"
#include "internal/stores/wire.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

using nlohmann::json;

// Bounds the paging whatever totalPages the server claims: with 120 announced, FetchOwned stops
// after page 50 and returns what it has as a success.
constexpr int kGogMaxPages = 50;

}  // namespace

std::string gogImageURL(std::string_view image) {
  // An empty image takes this path too, so a title without one keeps an empty IconURL instead of a
  // bare suffix.
  if (!strutil::HasPrefix(image, "//")) return std::string(image);
  return "https:" + std::string(image) + "_product_card_v2_mobile_slider_639.jpg";
}

// clock_ reads opts_, not the moved-from opts, so opts_ must stay declared before clock_. A clock
// passed in is held by reference and must outlive the provider.
GogProvider::GogProvider(const http::Client& hc, GogOptions opts)
    : hc_(hc), opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : SystemClock()) {
  if (opts_.clientSecret.empty()) opts_.clientSecret = config::defaultConfig().GogClientSecret;
}

// Used in the sign-in address and again in the code exchange. OAuth wants the same value in both,
// so change it only here.
std::string GogProvider::redirect() const {
  return opts_.embed + "/on_login_success?origin=client";
}

LoginPage GogProvider::LoginURL() const {
  return {opts_.auth + "/auth?client_id=" + std::string(kGogClientID) +
              "&redirect_uri=" + http::Escape(redirect()) + "&response_type=code&layout=client2",
          "Войди в GOG, затем скопируй адрес страницы (с «code=…») или сам код и вставь сюда."};
}

Result<GogProvider::Tokens> GogProvider::exchange(
    const Context& ctx, std::vector<std::pair<std::string, std::string>> query) const {
  query.emplace_back("client_id", std::string(kGogClientID));
  query.emplace_back("client_secret", opts_.clientSecret);
  // Pairs sort by key, which gives the address a fixed order: client_id, client_secret, code,
  // grant_type, redirect_uri for a sign-in.
  std::sort(query.begin(), query.end());
  // GOG's token endpoint takes its parameters in the query only. The
  // address carries the client secret, the code or the refresh token, so it
  // never reaches a log line or an error text (the client's errors hold no
  // address).
  json answer;
  Status st = httpJSON(
      ctx, hc_, http::Request::Get(opts_.auth + "/token?" + http::FormEncode(query)), &answer);
  if (!st) return Fail(st.error());
  Tokens t{.access = wire::Str(answer, "access_token"),
           .refresh = wire::Str(answer, "refresh_token"),
           .userID = wire::Str(answer, "user_id")};
  if (t.access.empty()) return Fail(Error("GOG: пустой ответ токена"));
  // Counts the token as expired a minute early, so that one about to lapse is not sent: expires_in
  // 3600 gives now + 3540.
  t.expiresAt = clock_.NowUnix() + wire::Int(answer, "expires_in") - 60;
  return t;
}

Result<AccountInfo> GogProvider::AddAccount(const Context& ctx, const AddAccountInput& in,
                                            secrets::Vault& vault) {
  std::string code = extractCode(in.AuthCode, gogCodePattern());
  if (code.empty()) return Fail(Error("вставь код или URL с code=… из GOG"));
  Result<Tokens> t = exchange(
      ctx, {{"code", code}, {"grant_type", "authorization_code"}, {"redirect_uri", redirect()}});
  if (!t) return Fail(t.error());
  // Saving comes before the profile request, so an account is never reported as linked when its
  // tokens could not be kept.
  if (Status st = saveTokens(
          vault, "gog", t->userID,
          tokenBundle{
              .AccessToken = t->access, .RefreshToken = t->refresh, .ExpiresAt = t->expiresAt});
      !st) {
    return Fail(st.error());
  }
  AccountInfo info{.ExternalID = t->userID};
  json user;
  // The profile is optional: if this request fails, both fields stay empty and the add still
  // succeeds.
  if (httpJSON(ctx, hc_, wire::BearerGet(opts_.embed + "/userData.json", t->access), &user)) {
    info.DisplayName = wire::Str(user, "username");
    info.AvatarURL = wire::Str(user, "avatar");
  }
  if (info.DisplayName.empty()) info.DisplayName = "GOG " + t->userID;
  return info;
}

Result<std::string> GogProvider::ensureToken(const Context& ctx, secrets::Vault& vault,
                                             const domain::StoreAccount& acct) const {
  // GOG may rotate the refresh token; the helper keeps it before use. The
  // refresh answer's user id is not compared with the account.
  return wire::EnsureAccessToken(
      vault, "gog", acct.ExternalID, clock_.NowUnix(), "GOG: нет токена — переподключи аккаунт",
      "GOG: не удалось сохранить новый токен",
      [&](const std::string& refreshToken) -> Result<wire::RefreshedTokens> {
        Result<Tokens> t =
            exchange(ctx, {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
        if (!t) return Fail(t.error());
        return wire::RefreshedTokens{t->access, t->refresh, t->expiresAt};
      });
}

Result<std::vector<OwnedTitle>> GogProvider::FetchOwned(const Context& ctx,
                                                        const domain::StoreAccount& acct,
                                                        secrets::Vault& vault) {
  Result<std::string> token = ensureToken(ctx, vault, acct);
  if (!token) return Fail(token.error());
  std::vector<OwnedTitle> out;
  for (int page = 1; page <= kGogMaxPages; ++page) {
    json answer;
    Status st = httpJSON(
        ctx, hc_,
        wire::BearerGet(
            opts_.embed + "/account/getFilteredProducts?mediaType=1&page=" + std::to_string(page),
            *token),
        &answer);
    // Titles from earlier pages are dropped, so a partial list cannot pass for the whole library.
    // A 401 ends here too, since the token is obtained once, before the loop.
    if (!st) return Fail(st.error());
    for (const json& p : wire::Arr(answer, "products")) {
      out.push_back(OwnedTitle{.StoreAppID = wire::Str(p, "id"),
                               .Title = wire::Str(p, "title"),
                               .IconURL = gogImageURL(wire::Str(p, "image"))});
    }
    int64_t total = wire::Int(answer, "totalPages");
    // With a total of 3 the loop ends after page 3; a total of 0 or less ends it after page 1.
    if (total <= 0 || page >= total) break;
  }
  return out;
}

}  // namespace velmorant::stores

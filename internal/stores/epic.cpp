/*
 * Signs an Epic account in and lists the games it owns. AddAccount turns a pasted code into tokens
 * through token() and saves them in the vault; FetchOwned obtains an access token through
 * ensureToken(), collects library records page by page, then has catalogItems() look up their
 * titles and images. Library records carry only ids, so a record becomes an owned title only once
 * the catalog has named it and marked it as a game. Library pages are read one after another
 * because each cursor comes from the page before, while catalog requests run in parallel.
 */
#include "internal/stores/epic.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/http/http.h"
#include "internal/secrets/secrets.h"
#include "internal/stores/toolbox.h"
#include "internal/stores/wire.h"
#include "internal/util/numbers.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

using nlohmann::json;

// Ends the paging loop even if the server returns a cursor with every page.
constexpr int kEpicMaxPages = 100;
// Compared after a whole page has been appended, so it decides when to stop rather than capping
// the list's length.
constexpr std::size_t kMaxRecords = 5000;
// Upper bound on catalog requests in flight at once, one request per namespace.
constexpr std::size_t kCatalogWidth = 8;
// Seconds a new token is taken to last when its expires_at cannot be parsed: 25,200.
constexpr int64_t kFallbackLifetime = 7 * 3600;

// Best image first; parseEpicCatalog stops at the first type that has a non-empty URL.
constexpr std::string_view kImageOrder[] = {"OfferImageTall", "DieselGameBoxTall", "Thumbnail",
                                            "DieselStoreFrontTall"};

// Reads n characters at a fixed position as a number. The length check comes first because substr
// throws when the position lies past the end. On failure *out is left untouched, so callers must
// not read it.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  const std::optional<uint32_t> v = strutil::ParseUint<uint32_t>(s.substr(at, n));
  if (!v) return false;
  *out = static_cast<int>(*v);
  return true;
}

}  // namespace

std::optional<int64_t> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The shortest valid form, "1970-01-01T00:00:00Z", has 20 characters, so the size test makes
  // every fixed index here, and s[19] below, valid. It must stay ahead of the first s[...] in the
  // chain.
  if (!digitsAt(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, &mo) ||
      s[7] != '-' || !digitsAt(s, 8, 2, &d) || s[10] != 'T' || !digitsAt(s, 11, 2, &h) ||
      s[13] != ':' || !digitsAt(s, 14, 2, &mi) || s[16] != ':' || !digitsAt(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  // Fractional digits are checked and skipped, not added: "23:00:00.5" counts as 23:00:00. A dot
  // without a digit after it is rejected.
  if (s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digitsAt(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digitsAt(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time runs ahead of UTC, so the final sum subtracts it:
    // 02:00:00+02:00 gives 7200 - 7200 = 0, midnight UTC.
    offset = (s[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole value invalid.
  if (i != s.size()) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                   std::chrono::day(d)};
  // ok() rejects dates that do not exist, such as 30 February. Second 60 is let through for leap
  // seconds and comes out as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + h * 3600 + mi * 60 + sec - offset;
}

std::map<std::string, EpicCatalogItem> parseEpicCatalog(const json& answer) {
  std::map<std::string, EpicCatalogItem> out;
  if (!answer.is_object()) return out;
  for (const auto& [id, entry] : answer.items()) {
    EpicCatalogItem item{.Title = wire::Str(entry, "title")};
    for (const json& c : wire::Arr(entry, "categories")) {
      std::string path = wire::Str(c, "path");
      // Only the whole first segment counts. Without a slash, find gives npos and substr keeps the
      // full path, so "games" and "games/edition" match while "gamesx" and "addons/games" do not.
      if (path.substr(0, path.find('/')) == "games") item.IsGame = true;
    }
    const json& images = wire::Arr(entry, "keyImages");
    // The preference order is the outer loop, so the order of images in the answer does not
    // matter. An entry with an empty URL is passed over and the search goes on.
    for (std::string_view type : kImageOrder) {
      for (const json& img : images) {
        if (wire::Str(img, "type") == type && !wire::Str(img, "url").empty()) {
          item.ImageURL = wire::Str(img, "url");
          break;
        }
      }
      if (!item.ImageURL.empty()) break;
    }
    out[id] = std::move(item);
  }
  return out;
}

// clock_ reads opts_, not the moved-from parameter, which relies on opts_ being declared before
// clock_ in the class.
EpicProvider::EpicProvider(const http::Client& hc, EpicOptions opts)
    : hc_(hc), opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : SystemClock()) {
  if (opts_.clientSecret.empty()) opts_.clientSecret = config::defaultConfig().EpicClientSecret;
}

LoginPage EpicProvider::LoginURL() const {
  // The redirect target has its own query string, so it is escaped as a whole; otherwise its
  // "&responseType" would be read as a parameter of the login page.
  std::string redirect =
      opts_.site + "/id/api/redirect?clientId=" + std::string(kEpicClientID) + "&responseType=code";
  return {opts_.site + "/id/login?redirectUrl=" + http::Escape(redirect),
          "Войди в Epic. После входа откроется страница с JSON — скопируй значение "
          "authorizationCode (длинная hex-строка) и вставь сюда."};
}

// Shared by the first sign-in and by refreshes, which differ only in the form fields they pass.
Result<EpicProvider::Tokens> EpicProvider::token(
    const Context& ctx, const std::vector<std::pair<std::string, std::string>>& body) const {
  // The client secret travels in the Authorization header, the code or
  // refresh token in the body: neither is part of an address.
  http::Request req =
      http::Request::Post(opts_.account + "/account/api/oauth/token", http::FormEncode(body),
                          "application/x-www-form-urlencoded");
  req.headers.emplace_back(
      "Authorization",
      "Basic " + secrets::EncodeBase64(std::string(kEpicClientID) + ":" + opts_.clientSecret));
  json answer;
  if (Status st = httpJSON(ctx, hc_, req, &answer); !st) return Fail(st.error());
  Tokens t{.access = wire::Str(answer, "access_token"),
           .refresh = wire::Str(answer, "refresh_token"),
           .accountID = wire::Str(answer, "account_id"),
           .displayName = wire::Str(answer, "displayName")};
  // A successful HTTP status is not enough: an answer without an access token is an error.
  if (t.access.empty()) return Fail(Error("Epic: пустой ответ токена"));
  std::optional<int64_t> expires = parseRFC3339(wire::Str(answer, "expires_at"));
  // A parsed expiry is moved a minute earlier, so a token about to lapse is already treated as
  // expired: 1893456000 is stored as 1893455940.
  t.expiresAt = expires ? *expires - 60 : clock_.NowUnix() + kFallbackLifetime;
  return t;
}

Result<AccountInfo> EpicProvider::AddAccount(const Context& ctx, const AddAccountInput& in,
                                             secrets::Vault& vault) {
  // Runs before any request, so a paste without a usable code costs no network call.
  std::string code = extractCode(in.AuthCode, epicCodePattern());
  if (code.empty()) return Fail(Error("вставь authorizationCode из Epic"));
  Result<Tokens> t =
      token(ctx, {{"code", code}, {"grant_type", "authorization_code"}, {"token_type", "eg1"}});
  if (!t) return Fail(t.error());
  // A failed save fails the sign-in, so no account is reported whose tokens were not kept.
  if (Status st = saveTokens(
          vault, "epic", t->accountID,
          tokenBundle{
              .AccessToken = t->access, .RefreshToken = t->refresh, .ExpiresAt = t->expiresAt});
      !st) {
    return Fail(st.error());
  }
  return AccountInfo{
      .ExternalID = t->accountID,
      .DisplayName = t->displayName.empty() ? "Epic " + t->accountID : t->displayName};
}

Result<std::string> EpicProvider::ensureToken(const Context& ctx, secrets::Vault& vault,
                                              const domain::StoreAccount& acct) const {
  // Epic rotates the refresh token on every refresh; the helper keeps the
  // new one before the access token is used.
  return wire::EnsureAccessToken(
      vault, "epic", acct.ExternalID, clock_.NowUnix(), "Epic: нет токена — переподключи аккаунт",
      "Epic: не удалось сохранить новый токен",
      [&](const std::string& refreshToken) -> Result<wire::RefreshedTokens> {
        // The account id and display name in this answer are ignored; the tokens stay filed under
        // acct.ExternalID.
        Result<Tokens> t = token(ctx, {{"grant_type", "refresh_token"},
                                       {"refresh_token", refreshToken},
                                       {"token_type", "eg1"}});
        if (!t) return Fail(t.error());
        return wire::RefreshedTokens{t->access, t->refresh, t->expiresAt};
      });
}

std::pair<std::map<std::string, EpicCatalogItem>, std::size_t> EpicProvider::catalogItems(
    const Context& ctx, const std::string& access, const std::vector<EpicRecord>& records) const {
  std::map<std::string, std::vector<std::string>> byNamespace;
  for (const EpicRecord& r : records) {
    // Both ids are needed to build a request. FetchOwned repeats this condition in anyRequest, and
    // the two must stay in step.
    if (r.Namespace.empty() || r.CatalogItemID.empty()) continue;
    byNamespace[r.Namespace].push_back(r.CatalogItemID);
  }
  // Gives the parallel loop indexed access to the map's entries. The pointers hold because
  // byNamespace is not changed after this.
  std::vector<const std::pair<const std::string, std::vector<std::string>>*> jobs;
  for (const auto& entry : byNamespace) jobs.push_back(&entry);

  // Guards items and answered, which the parallel jobs share. Requests and parsing run outside the
  // lock.
  std::mutex mu;
  std::map<std::string, EpicCatalogItem> items;
  std::size_t answered = 0;
  // Once the context ends the namespaces not yet asked for stay unresolved.
  (void)util::ParallelFor(ctx, jobs.size(), kCatalogWidth, [&](std::size_t i) {
    const auto& [ns, ids] = *jobs[i];
    // A list of pairs, not a map, because "id" is repeated once per item.
    std::vector<std::pair<std::string, std::string>> query{{"country", "US"}};
    for (const std::string& id : ids) query.emplace_back("id", id);
    query.emplace_back("includeMainGameDetails", "true");
    query.emplace_back("locale", "en-US");
    json answer;
    Status st =
        httpJSON(ctx, hc_,
                 wire::BearerGet(opts_.catalog + "/catalog/api/shared/namespace/" +
                                     http::Escape(ns) + "/bulk/items?" + http::FormEncode(query),
                                 access),
                 &answer);
    if (!st) return;  // its titles stay unresolved
    std::map<std::string, EpicCatalogItem> got = parseEpicCatalog(answer);
    std::lock_guard lock(mu);
    // Counts successful requests, not resolved items, so a catalog that answers with nothing
    // useful can be told from one that is down.
    ++answered;
    for (auto& [id, item] : got) items[id] = std::move(item);
  });
  return {std::move(items), answered};
}

Result<std::vector<OwnedTitle>> EpicProvider::FetchOwned(const Context& ctx,
                                                         const domain::StoreAccount& acct,
                                                         secrets::Vault& vault) {
  Result<std::string> access = ensureToken(ctx, vault, acct);
  if (!access) return Fail(access.error());

  std::vector<EpicRecord> records;
  std::string cursor;
  for (int page = 0; page < kEpicMaxPages; ++page) {
    std::string url = opts_.library + "/library/api/public/items?includeMetadata=true";
    // The first page is asked for without a cursor.
    if (page > 0) url += "&cursor=" + http::Escape(cursor);
    json answer;
    // A failure on a later page discards the records already read, so a partial library is not
    // passed off as the full one.
    if (Status st = httpJSON(ctx, hc_, wire::BearerGet(std::move(url), *access), &answer); !st) {
      return Fail(st.error());
    }
    for (const json& r : wire::Arr(answer, "records")) {
      records.push_back(EpicRecord{.Namespace = wire::Str(r, "namespace"),
                                   .CatalogItemID = wire::Str(r, "catalogItemId"),
                                   .AppName = wire::Str(r, "appName")});
    }
    cursor = wire::Str(wire::Obj(answer, "responseMetadata"), "nextCursor");
    if (cursor.empty() || records.size() > kMaxRecords) break;
  }
  const std::size_t raw = records.size();
  // Done before the catalog lookup, so no request is spent on this namespace; raw keeps the
  // earlier count for the log.
  std::erase_if(records, [](const EpicRecord& r) { return r.Namespace == "ue"; });

  auto [items, answered] = catalogItems(ctx, *access, records);
  std::vector<OwnedTitle> out;
  // Walking the records instead of the id-sorted map keeps the library's order.
  for (const EpicRecord& r : records) {
    auto it = items.find(r.CatalogItemID);
    if (it == items.end() || !it->second.IsGame || it->second.Title.empty()) continue;
    out.push_back(OwnedTitle{
        .StoreAppID = r.CatalogItemID, .Title = it->second.Title, .IconURL = it->second.ImageURL});
  }
  logging::Info("epic: owned games", {{"account", acct.ExternalID},
                                      {"raw", raw},
                                      {"afterUE", records.size()},
                                      {"resolved", items.size()},
                                      {"games", out.size()}});
  // Every catalog request failed: the records are there but nothing could
  // be named. Reporting an empty library would delete every owned title.
  bool anyRequest = std::any_of(records.begin(), records.end(), [](const EpicRecord& r) {
    return !r.Namespace.empty() && !r.CatalogItemID.empty();
  });
  // With no record that could be asked about, zero answers is normal and the empty list stands.
  // One successful request is enough to avoid the error.
  if (anyRequest && answered == 0) {
    return Fail(Error("Epic: каталог недоступен — названия игр не получены, попробуй позже"));
  }
  return out;
}

}  // namespace velmorant::stores

/*
 * Links a Steam account and lists its games, turning answers from the community site and the Web
 * API into AccountInfo and OwnedTitle values. Linking settles the key first, then the SteamID64,
 * then the persona, because each step needs the result of the one before. Listing reads the public
 * games page and turns to the Web API when that page gives no titles and a key is stored. The key
 * lives in the vault under "steam" and "*", so a key typed for one account serves the others too.
 * The provider itself keeps just the client reference and the hosts.
 */
#include "internal/stores/steam.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "internal/logging/log.h"
#include "internal/platform/http/http.h"
#include "internal/stores/toolbox.h"
#include "internal/stores/wire.h"
#include "internal/util/jsonin.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

using nlohmann::json;

// The community site answers plain clients with a reduced page; these are the
// headers of an ordinary desktop browser.
constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";
// 16 MiB (16 × 1,048,576 bytes); the games page carries a whole library inside one script.
constexpr std::size_t kCommunityMaxBody = 16u << 20;

// Searched for after no rgGames array was found, to tell a hidden library from a page that could
// not be read. Two of them are English sentences, so they depend on the page being requested in
// English.
constexpr std::string_view kPrivateMarkers[] = {
    "profile_private_info", "games on this account are hidden", "This profile is private"};

// The stored Web API key shared by every Steam account; "" when none.
std::string storedKey(secrets::Vault& vault) {
  // A failed vault read looks the same as no key, so callers simply go on without the Web API.
  Result<tokenBundle> b = loadTokens(vault, "steam", "*");
  return b ? b->APIKey : std::string();
}

// An HTTP error status is left to the callers, which both check for 2xx themselves before reading
// the body.
Result<http::Response> communityGet(const Context& ctx, const http::Client& hc, std::string url) {
  http::Request req = http::Request::Get(std::move(url));
  req.headers = {{"User-Agent", std::string(kBrowserAgent)},
                 {"Accept", "text/xml,application/xml,text/html;q=0.9,*/*;q=0.8"},
                 {"Accept-Language", "en-US,en;q=0.9"}};
  req.maxBody = kCommunityMaxBody;
  return hc.Do(ctx, req);
}

// The first SteamID64 in `text`, or "".
std::string firstSteamID(std::string_view text) {
  re2::StringPiece match;
  // Unanchored, so an ID inside a longer profile address is found too. With one submatch
  // requested, `match` is the whole match; it points into `text`, hence the copy on return.
  if (!steamID64Pattern().Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return {};
  return std::string(match);
}

}  // namespace

std::string extractRgGames(std::string_view page) {
  std::size_t at = page.find("rgGames");
  if (at == std::string_view::npos) return {};
  std::size_t open = page.find('[', at);
  if (open == std::string_view::npos) return {};
  // Traced on [{"name":"A]"}]: the first bracket makes depth 1, the one inside the string is
  // skipped, and the last one arrives at depth 1 and ends the cut. Depth cannot fall below 1, as
  // the scan starts on an opening bracket.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = open; i < page.size(); ++i) {
    char c = page[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth == 1) return std::string(page.substr(open, i - open + 1));
      --depth;
    }
  }
  // The page ended before the array closed; a partial list is not returned.
  return {};
}

// "1,204.5" becomes 1204.5, then 72270 minutes; "0.99" gives 59.4 and is cut to 59.
int64_t hoursToMinutes(std::string_view hours) {
  const std::optional<double> h = strutil::ParseFloat(strutil::ReplaceAll(hours, ",", ""));
  if (!h) return 0;
  const double minutes = *h * 60;
  // Converting a double outside the int64_t range is undefined behaviour, so the bounds stay just
  // inside it. The negated form also rejects NaN, for which both comparisons are false.
  if (!(minutes > -9.2e18 && minutes < 9.2e18)) return 0;
  return static_cast<int64_t>(minutes);
}

std::pair<std::string, std::string> parseProfileXML(std::string_view xml) {
  pugi::xml_document doc;
  // parse_default expands only XML's five entities and character references;
  // a DOCTYPE is skipped, never followed.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return {};
  // The root's own name is not checked. A missing child reads as "" in pugixml, so a document
  // without these elements gives empty values rather than an error.
  pugi::xml_node root = doc.document_element();
  return {strutil::TrimSpace(root.child("steamID").text().as_string()),
          strutil::TrimSpace(root.child("avatarFull").text().as_string())};
}

SteamProvider::SteamProvider(const http::Client& hc, SteamHosts hosts)
    : hc_(hc), hosts_(std::move(hosts)) {}

Result<AccountInfo> SteamProvider::AddAccount(const Context& ctx, const AddAccountInput& in,
                                              secrets::Vault& vault) {
  // A key of blanks counts as not typed and leaves the stored one in place.
  std::string key = strutil::TrimSpace(in.SteamKey);
  if (key.empty()) {
    key = storedKey(vault);
  } else {
    // A typed key replaces the stored one for every Steam account; the
    // account can still be linked without it, so a failed save is no error.
    (void)saveTokens(vault, "steam", "*", tokenBundle{.APIKey = key});
  }
  Result<std::string> id = resolveSteamID(ctx, key, strutil::TrimSpace(in.SteamRef));
  if (!id) return Fail(id.error());
  std::pair<std::string, std::string> who;
  if (!key.empty()) who = persona(ctx, key, *id);
  // An empty name sends the lookup to the XML profile, whose result replaces the avatar as well as
  // the name.
  if (who.first.empty()) who = personaXML(ctx, *id);
  AccountInfo info{.ExternalID = *id, .DisplayName = who.first, .AvatarURL = who.second};
  // Neither persona lookup can fail the linking; with no name from either, the ID itself is shown.
  if (info.DisplayName.empty()) info.DisplayName = *id;
  return info;
}

Result<std::string> SteamProvider::resolveSteamID(const Context& ctx, const std::string& key,
                                                  const std::string& ref) const {
  if (ref.empty()) return Fail(Error("укажи SteamID64 или войди через Steam"));
  // Comes before the key check, so a number or an address containing one is resolved without a key
  // or a request.
  if (std::string id = firstSteamID(ref); !id.empty()) return id;
  if (key.empty()) {
    return Fail(
        Error("для vanity-имени нужен API key — или используй «Вход через Steam» / SteamID64"));
  }
  // Slashes at the ends go first: "/id/ann/" becomes "id/ann", then "ann". With the trailing slash
  // left on, the cut after the last slash would give an empty name.
  std::string_view name = ref;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  }
  json answer;
  Status st = httpJSON(ctx, hc_,
                       http::Request::Get(hosts_.webAPI + "/ISteamUser/ResolveVanityURL/v1/?key=" +
                                          http::Escape(key) + "&vanityurl=" + http::Escape(name)),
                       &answer);
  if (!st) return Fail(st.error());
  const json& response = wire::Obj(answer, "response");
  std::string steamID = wire::Str(response, "steamid");
  // Both a success value of 1 and an ID are required; anything else is reported as an unknown
  // account.
  if (wire::Int(response, "success") == 1 && !steamID.empty()) return steamID;
  return Fail(Errorf("не удалось распознать аккаунт «{}»", ref));
}

std::pair<std::string, std::string> SteamProvider::persona(const Context& ctx,
                                                           const std::string& key,
                                                           const std::string& id) const {
  json answer;
  Status st =
      httpJSON(ctx, hc_,
               http::Request::Get(hosts_.webAPI + "/ISteamUser/GetPlayerSummaries/v2/?key=" +
                                  http::Escape(key) + "&steamids=" + http::Escape(id)),
               &answer);
  // Errors become an empty pair, which AddAccount takes as the signal to try the XML profile.
  if (!st) return {};
  const json& players = wire::Arr(wire::Obj(answer, "response"), "players");
  // Must precede players[0]: indexing past the end of a const json array is undefined.
  if (players.empty()) return {};
  return {wire::Str(players[0], "personaname"), wire::Str(players[0], "avatarfull")};
}

std::pair<std::string, std::string> SteamProvider::personaXML(const Context& ctx,
                                                              const std::string& id) const {
  Result<http::Response> res =
      communityGet(ctx, hc_, hosts_.community + "/profiles/" + id + "?xml=1");
  if (!res || res->status < 200 || res->status > 299) return {};
  return parseProfileXML(res->body);
}

Result<std::vector<OwnedTitle>> SteamProvider::FetchOwned(const Context& ctx,
                                                          const domain::StoreAccount& acct,
                                                          secrets::Vault& vault) {
  Result<std::vector<OwnedTitle>> page = fetchOwnedKeyless(ctx, acct.ExternalID);
  // An empty list is not accepted as final here, since the Web API may still return titles.
  if (page && !page->empty()) return page;
  if (std::string key = storedKey(vault); !key.empty()) {
    Result<std::vector<OwnedTitle>> api = fetchOwnedAPI(ctx, key, acct.ExternalID);
    // A Web API failure is dropped on purpose of the order below: the error reported is the
    // page's, or the empty-library text.
    if (api && !api->empty()) return api;
  }
  if (!page) {
    return Fail(
        Errorf("{} — если профиль точно публичный, нажми ↻ ещё раз или добавь Web API key (Steam → "
               "«ключ»)",
               page.error().message()));
  }
  // Reached when the page was read but held no titles; an empty library and hidden game details
  // cannot be told apart at this point, so the text names both.
  return Fail(Error(
      "библиотека пуста или «Игровые данные» приватны — в Steam: Профиль → Приватность → «Игровые "
      "данные» = Открыто (применяется не сразу; затем нажми ↻)"));
}

Result<std::vector<OwnedTitle>> SteamProvider::fetchOwnedKeyless(const Context& ctx,
                                                                 const std::string& id) const {
  Result<http::Response> res =
      communityGet(ctx, hc_, hosts_.community + "/profiles/" + id + "/games/?tab=all&l=english");
  if (!res) return Fail(res.error());
  if (res->status < 200 || res->status > 299) {
    return Fail(Errorf("steam community http {}", res->status));
  }
  std::string array = extractRgGames(res->body);
  // Means no complete array was found. An empty library arrives as "[]", which is not empty text
  // and goes on to the parser.
  if (array.empty()) {
    for (std::string_view marker : kPrivateMarkers) {
      if (strutil::Contains(res->body, marker)) {
        return Fail(
            Error("в Steam «Игровые данные» приватны — Профиль → Приватность → «Игровые данные» = "
                  "Открыто"));
      }
    }
    logging::Warn("steam: rgGames not found on games page",
                  {{"steamID", id}, {"bytes", res->body.size()}});
    return Fail(Error("не нашёл список игр на странице Steam — добавь Web API key"));
  }
  Result<json> games = util::ParseJson(array);
  // extractRgGames balances brackets without checking the JSON between them, so parsing can still
  // fail.
  if (!games || !games->is_array()) {
    logging::Warn("steam: rgGames parse failed",
                  {{"steamID", id}, {"err", games ? "not an array" : games.error().message()}});
    return Fail(Error("Steam: не удалось разобрать список игр"));
  }
  logging::Info("steam: owned via games page", {{"steamID", id}, {"count", games->size()}});
  std::vector<OwnedTitle> out;
  out.reserve(games->size());
  for (const json& g : *games) {
    int64_t appID = wire::Int(g, "appid");
    // The same number fills both ID fields, once as text. IconURL is not set on this path;
    // fetchOwnedAPI fills it.
    out.push_back(OwnedTitle{.StoreAppID = std::to_string(appID),
                             .Title = wire::Str(g, "name"),
                             .SteamAppID = appID,
                             .PlaytimeMin = hoursToMinutes(wire::Str(g, "hours_forever"))});
  }
  return out;
}

Result<std::vector<OwnedTitle>> SteamProvider::fetchOwnedAPI(const Context& ctx,
                                                             const std::string& key,
                                                             const std::string& id) const {
  json answer;
  Status st =
      httpJSON(ctx, hc_,
               http::Request::Get(hosts_.webAPI + "/IPlayerService/GetOwnedGames/v1/?key=" +
                                  http::Escape(key) + "&steamid=" + http::Escape(id) +
                                  "&include_appinfo=1&include_played_free_games=1&format=json"),
               &answer);
  if (!st) return Fail(st.error());
  std::vector<OwnedTitle> out;
  for (const json& g : wire::Arr(wire::Obj(answer, "response"), "games")) {
    int64_t appID = wire::Int(g, "appid");
    // playtime_forever is already in minutes, unlike the page's hours_forever, so it is not
    // converted.
    OwnedTitle t{.StoreAppID = std::to_string(appID),
                 .Title = wire::Str(g, "name"),
                 .SteamAppID = appID,
                 .PlaytimeMin = wire::Int(g, "playtime_forever")};
    // The answer gives just the image's name: app 620 with icon "abc" becomes
    // <media>/steamcommunity/public/images/apps/620/abc.jpg. Without one, IconURL keeps its
    // default.
    if (std::string icon = wire::Str(g, "img_icon_url"); !icon.empty()) {
      t.IconURL =
          fmt::format("{}/steamcommunity/public/images/apps/{}/{}.jpg", hosts_.media, appID, icon);
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace velmorant::stores

/*
 * Links an EA account from pasted text and lists the games it owns. AddAccount gets a token from
 * the paste, directly or through exchangeCode, asks identity whose it is and stores it in the
 * vault under that id. FetchOwned later loads the token by the same id, reads the entitlements and
 * lets offerNames look up titles in parallel, so an account has to be added before it can be
 * fetched. Failed answers are logged as redacted snippets, with the code or token in use passed
 * along to be masked, while the user gets a short message.
 */
#include "internal/stores/ea.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/logging/log.h"
#include "internal/platform/http/http.h"
#include "internal/stores/toolbox.h"
#include "internal/stores/wire.h"
#include "internal/util/jsonin.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::stores {
namespace {

using nlohmann::json;

constexpr std::string_view kClientID = "ZNGMEXAD-YCF-IDSFYM";
constexpr int64_t kTokenLifetime = 3000;
constexpr std::size_t kOfferWidth = 8;

// Returns -1 for a character that is not a hex digit, which lets the caller tell a broken escape
// from the digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component decoded: "+" is a space, "%XX" a byte; none for a
// broken escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: for "%2B" at i = 0 the size is 3 and 2 >= 3 is
      // false, while a lone "%" stops here.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, the plus sign. Being written as a byte, it is not mistaken
      // for a "+" that means a space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

http::Request eaGet(std::string url, const std::string& token) {
  http::Request req = wire::BearerGet(std::move(url), token);
  req.headers.emplace_back("Accept", "application/json");
  return req;
}

// Anything outside 200 to 299 is a failure to the callers, including a redirect status that
// reaches them.
bool ok(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string eaURLParam(std::string_view text, std::string_view name) {
  std::size_t at = text.find(std::string(name) + "=");
  if (at == std::string_view::npos) return {};
  std::string_view value = text.substr(at + name.size() + 1);
  // The value is cut before it is decoded, so an escaped "%26" inside it becomes "&" without
  // ending it. If no terminator follows, the rest of the text is taken.
  value = value.substr(0, value.find_first_of("&\" \t\n"));
  std::optional<std::string> decoded = queryUnescape(value);
  if (!decoded || decoded->empty()) return std::string(value);
  return *decoded;
}

// clock_ is initialised from opts_, so opts_ has to stay declared before it in the class. A clock
// passed in the options is kept by reference and must outlive the provider.
EaProvider::EaProvider(const http::Client& hc, EaOptions opts)
    : hc_(hc), opts_(std::move(opts)), clock_(opts_.clock ? *opts_.clock : SystemClock()) {}

LoginPage EaProvider::LoginURL() const {
  return {"",
          "EA не отдаёт онлайн-библиотеку без своего клиента — показываются только установленные "
          "EA-игры."};
}

Result<std::string> EaProvider::exchangeCode(const Context& ctx, const std::string& code) const {
  http::Request req =
      http::Request::Post(opts_.accounts + "/connect/token",
                          http::FormEncode({{"grant_type", "authorization_code"},
                                            {"code", code},
                                            {"client_id", std::string(kClientID)},
                                            {"redirect_uri", opts_.site + "/login_successful"}}),
                          "application/x-www-form-urlencoded");
  req.headers.emplace_back("Accept", "application/json");
  Result<http::Response> res = httpRaw(ctx, hc_, req);
  if (!res) return Fail(res.error());
  if (!ok(res->status)) {
    logging::Warn(
        "ea: token exchange failed",
        {{"status", res->status}, {"body", wire::RedactedSnippet(res->body, 300, {code})}});
    return Fail(Errorf("EA: обмен кода не прошёл (код {}) — см. логи", res->status));
  }
  Result<json> answer = util::ParseJson(res->body);
  // An answer that is not JSON and one without an access token both end as an empty string, so
  // they share the error below.
  std::string token = answer ? wire::Str(*answer, "access_token") : std::string();
  if (token.empty()) {
    logging::Warn("ea: empty token from exchange",
                  {{"body", wire::RedactedSnippet(res->body, 200, {code})}});
    return Fail(Error("EA: пустой токен"));
  }
  return token;
}

Result<std::pair<std::string, std::string>> EaProvider::identity(const Context& ctx,
                                                                 const std::string& token) const {
  Result<http::Response> res =
      httpRaw(ctx, hc_, eaGet(opts_.gateway + "/proxy/identity/pids/me", token));
  if (!res) return Fail(res.error());
  if (!ok(res->status)) {
    logging::Warn("ea: pids/me failed", {{"status", res->status},
                                         {"body", wire::RedactedSnippet(res->body, 200, {token})}});
    return Fail(Errorf("EA: вход не принят (код {})", res->status));
  }
  Result<json> answer = util::ParseJson(res->body);
  const json& pid = answer ? wire::Obj(*answer, "pid") : wire::Obj(json(), "pid");
  std::string pidID = wire::Str(pid, "pidId");
  // The id becomes the vault key and the account's external id, so a missing one and the number 0,
  // which Str turns into "0", are refused before anything is stored.
  if (pidID.empty() || pidID == "0") {
    logging::Warn("ea: no pid in response",
                  {{"body", wire::RedactedSnippet(res->body, 200, {token})}});
    return Fail(Error("EA: не удалось получить ID аккаунта"));
  }
  return std::pair{pidID, wire::Str(pid, "email")};
}

// Tries three readings of the paste in order: an access_token parameter, a code parameter, then
// the whole text as a bare token. With both parameters present the token wins and no exchange is
// made. Nothing is written to the vault until identity has accepted the token.
Result<AccountInfo> EaProvider::AddAccount(const Context& ctx, const AddAccountInput& in,
                                           secrets::Vault& vault) {
  std::string text = strutil::TrimSpace(in.AuthCode);
  std::string token = eaURLParam(text, "access_token");
  if (token.empty()) {
    if (std::string code = eaURLParam(text, "code"); !code.empty()) {
      Result<std::string> t = exchangeCode(ctx, code);
      if (!t) return Fail(t.error());
      // Characters that suggest an address, JSON or several words rule out a bare token, so
      // "abc/def" gets the paste error without a request being sent.
      token = *t;
    } else if (!text.empty() && text.find_first_of(" \t\n{}\"/") == std::string::npos) {
      token = text;
    }
  }
  if (token.empty())
    return Fail(Error("вставь URL после входа EA (с ?code=… или #access_token=…)"));
  Result<std::pair<std::string, std::string>> who = identity(ctx, token);
  if (!who) return Fail(who.error());
  const auto& [pid, email] = *who;
  // EA tokens are not refreshed: a token that could not be kept only means
  // the next sync asks for a new paste, so the link itself still stands.
  (void)saveTokens(
      vault, "ea", pid,
      tokenBundle{.AccessToken = token, .ExpiresAt = clock_.NowUnix() + kTokenLifetime});
  // An account without an email is shown by its id, for example "EA 1001".
  return AccountInfo{.ExternalID = pid, .DisplayName = email.empty() ? "EA " + pid : email};
}

// Maps an offer id to its title. A failed or nameless offer simply has no entry, so one bad answer
// does not spoil the rest. A repeated id is requested again and writes the same key.
std::map<std::string, std::string> EaProvider::offerNames(
    const Context& ctx, const std::string& token, const std::vector<std::string>& offers) const {
  std::mutex mu;
  std::map<std::string, std::string> names;
  // Once the context ends the offers not yet asked for stay unnamed.
  (void)util::ParallelFor(ctx, offers.size(), kOfferWidth, [&](std::size_t i) {
    json answer;
    Status st = httpJSON(ctx, hc_,
                         eaGet(opts_.ecommerce + "/ecommerce2/public/" + http::Escape(offers[i]) +
                                   "?country=US&locale=en_US",
                               token),
                         &answer);
    if (!st) return;  // no name for this offer
    // Names are tried from the localised one down to itemName; an empty string counts as missing
    // and moves on to the next.
    std::string name = wire::Str(wire::Obj(answer, "i18n"), "displayName");
    if (name.empty()) name = wire::Str(answer, "displayName");
    if (name.empty()) name = wire::Str(answer, "itemName");
    if (name.empty()) return;
    // The lock covers only the write to the shared map. Taking it before the request would make
    // the parallel lookups run one at a time.
    std::lock_guard lock(mu);
    names[offers[i]] = std::move(name);
  });
  return names;
}

Result<std::vector<OwnedTitle>> EaProvider::FetchOwned(const Context& ctx,
                                                       const domain::StoreAccount& acct,
                                                       secrets::Vault& vault) {
  Result<tokenBundle> stored = loadTokens(vault, "ea", acct.ExternalID);
  // Only the token's presence is checked, not its ExpiresAt: an old token is still sent, and EA's
  // status decides whether it works.
  if (!stored || stored->AccessToken.empty()) {
    return Fail(Error("EA: нет токена — переподключи аккаунт"));
  }
  const std::string& token = stored->AccessToken;
  http::Request req = eaGet(opts_.ecommerce + "/ecommerce2/entitlements/" +
                                http::Escape(acct.ExternalID) + "?machine_hash=1",
                            token);
  req.headers.emplace_back("AuthToken", token);
  req.headers.emplace_back("X-Origin-Platform", "PCWIN");
  Result<http::Response> res = httpRaw(ctx, hc_, req);
  if (!res) return Fail(res.error());
  if (!ok(res->status)) {
    logging::Warn(
        "ea: entitlements failed",
        {{"status", res->status}, {"body", wire::RedactedSnippet(res->body, 300, {token})}});
    return Fail(
        Errorf("EA: библиотека недоступна (код {}) — endpoint мог измениться", res->status));
  }
  Result<json> answer = util::ParseJson(res->body);
  if (!answer) {
    logging::Warn(
        "ea: entitlements parse failed",
        {{"err", answer.error()}, {"body", wire::RedactedSnippet(res->body, 300, {token})}});
    return Fail(Error("EA: не разобрал ответ библиотеки"));
  }
  const json& entitlements = wire::Arr(*answer, "entitlements");
  std::vector<std::string> offers;
  for (const json& e : entitlements) {
    // The match is a case-insensitive substring test, so "Basic-Game" and "basegame" pass while
    // "DLC" does not.
    if (strutil::Contains(strutil::ToLower(wire::Str(e, "offerType")), "game")) {
      offers.push_back(wire::Str(e, "offerId"));
    }
  }
  logging::Info("ea: entitlements", {{"account", acct.ExternalID},
                                     {"total", entitlements.size()},
                                     {"gameOffers", offers.size()}});
  std::map<std::string, std::string> names = offerNames(ctx, token, offers);
  std::vector<OwnedTitle> out;
  // Walks the offers rather than the map, which keeps EA's order and its repeats; the map would
  // give sorted, unique ids.
  for (const std::string& offer : offers) {
    auto it = names.find(offer);
    if (it == names.end()) continue;
    out.push_back(OwnedTitle{.StoreAppID = offer, .Title = it->second});
  }
  logging::Info("ea: owned games", {{"account", acct.ExternalID}, {"named", out.size()}});
  // Separates a library with no games, which is a valid empty list, from one whose games all
  // failed to get a name, which is an error.
  if (out.empty() && !offers.empty()) {
    return Fail(Error(
        "EA: нашёл игры, но не получил названия — endpoint каталога мог измениться (см. логи)"));
  }
  return out;
}

}  // namespace velmorant::stores

/*
 * Runs the provider against a loopback HTTP server that plays all of Epic's services, and checks
 * the two parsers directly. The fixture's members are both controls and records: a test sets
 * counts, statuses or bodies, calls AddAccount or Fetch, then inspects the result, the requests
 * seen, the vault and the log. Handlers run on the server's threads and take mu when they touch
 * the recorded requests. Several tests loop over a table of cases within one fixture, so settings
 * carry over from case to case unless they are set again.
 */
#include "internal/stores/epic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "internal/secrets/secrets.h"
#include "internal/stores/provider_test_support.h"

namespace velmorant::stores {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Passed in the options, so the expected Authorization header does not depend on the configured
// default.
constexpr std::string_view kEpicSecret = "0badc0de0badc0de0badc0de0badc0de";
// A code of 32 hex digits, which the provider's pattern accepts; the 19-digit one in the failure
// table is refused.
constexpr std::string_view kCode = "0123456789abcdef0123456789abcdef";

// Epic's account, library and catalog services on one loopback server. The
// library has `libraryCount` records, `pageSize` a page; record i is item
// "item<i>" in namespace "ns<i % namespaces>", and every catalog entry is a
// game named after its id unless the test says otherwise.
class EpicTest : public testsupport::ProviderTest {
 protected:
  EpicTest() {
    auto& srv = fake.srv();
    srv.Post("/account/api/oauth/token",
             [this](const httplib::Request& req, httplib::Response& res) {
               // Held for the whole handler, covering both the recorded forms and the configured
               // answer.
               std::lock_guard lock(mu);
               tokenForms.push_back(req.params);
               tokenAuth = req.get_header_value("Authorization");
               Reply(res, tokenStatus, tokenAnswer);
             });
    srv.Get("/library/api/public/items", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      std::lock_guard lock(mu);
      ++libraryRequests;
      libraryAuth = req.get_header_value("Authorization");
      EXPECT_EQ(req.get_param_value("includeMetadata"), "true");
      // A status other than 200 is answered with libraryBody even when that is empty, so the 500
      // case really sends no body. With 200, only a non-empty body replaces the generated page.
      if (libraryStatus != 200) return Reply(res, libraryStatus, libraryBody);
      if (!libraryBody.empty()) return Reply(res, 200, libraryBody);
      // Cursors look like "c:1000"; substr(2) drops the prefix and leaves the index of the first
      // record to send. A request without a cursor starts at 0.
      int start = req.has_param("cursor") ? std::stoi(req.get_param_value("cursor").substr(2)) : 0;
      nlohmann::json records = nlohmann::json::array();
      for (int i = start; i < std::min(start + pageSize, libraryCount); ++i) {
        // ueRecord is -1 by default, which matches no index, so tests see a "ue" record only when
        // they ask for one.
        std::string ns = i == ueRecord ? "ue" : "ns" + std::to_string(i % namespaces);
        records.push_back({{"namespace", ns},
                           {"catalogItemId", "item" + std::to_string(i)},
                           {"appName", "App" + std::to_string(i)}});
      }
      nlohmann::json page = {{"records", records}, {"responseMetadata", nlohmann::json::object()}};
      // A cursor is sent only while records remain: with 3 records and pages of 1000, 1000 < 3 is
      // false and paging ends. endlessCursor sends one regardless.
      if (start + pageSize < libraryCount || endlessCursor) {
        page["responseMetadata"]["nextCursor"] = "c:" + std::to_string(start + pageSize);
      }
      Reply(res, 200, page.dump());
    });
    // The capture group picks the namespace out of the path.
    srv.Get(R"(/catalog/api/shared/namespace/([^/]+)/bulk/items)",
            [this](const httplib::Request& req, httplib::Response& res) {
              std::string ns = req.matches[1];
              {
                // Catalog requests arrive in parallel, so the set of namespaces is updated under
                // the lock. The scope ends before the answer is built, which lets the handlers
                // overlap there.
                std::lock_guard lock(mu);
                catalogNamespaces.insert(ns);
                EXPECT_EQ(req.get_param_value("country"), "US");
                EXPECT_EQ(req.get_param_value("locale"), "en-US");
                EXPECT_EQ(req.get_param_value("includeMainGameDetails"), "true");
                if (failingNamespaces.count(ns) || failAllCatalog) return Reply(res, 503, "down");
              }
              nlohmann::json answer = nlohmann::json::object();
              // "id" occurs once per requested item, so all values under that key are read, and
              // the answer holds exactly the ids asked for.
              auto range = req.params.equal_range("id");
              for (auto it = range.first; it != range.second; ++it) {
                answer[it->second] =
                    catalogEntry
                        ? catalogEntry(it->second)
                        : nlohmann::json{{"title", "Title " + it->second},
                                         {"categories", {{{"path", "games/edition/base"}}}},
                                         {"keyImages", nlohmann::json::array()}};
              }
              Reply(res, 200, answer.dump());
            });
    // Called last, once every route is registered.
    StartFake();
  }

  // All four services share one base address, so the request path alone selects the handler. The
  // fixture's clock replaces the system clock, which makes expiry times predictable.
  EpicProvider provider() {
    return EpicProvider(hc, {.site = fake.Base(),
                             .account = fake.Base(),
                             .library = fake.Base(),
                             .catalog = fake.Base(),
                             .clientSecret = std::string(kEpicSecret),
                             .clock = &clock});
  }
  // Seeds the vault under the account that Fetch uses. The refresh token is always "refresh-old",
  // so a test can tell whether it was later replaced.
  void StoreTokens(std::string access, int64_t expiresAt) {
    Store("epic", "epic-acc",
          {{"accessToken", access}, {"refreshToken", "refresh-old"}, {"expiresAt", expiresAt}});
  }
  // Builds a new provider on each call, so what carries over between fetches is the vault and the
  // fixture, not the provider's state.
  Result<std::vector<OwnedTitle>> Fetch() {
    return provider().FetchOwned(ctx, Account("epic", "epic-acc"), *vault);
  }

  std::mutex mu;
  std::vector<httplib::Params> tokenForms;
  std::string tokenAuth, libraryAuth;
  // Its expiry is 1893456000 in Unix seconds; the vault is expected to hold 60 less.
  static constexpr std::string_view kTokenAnswer =
      R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":"2030-01-01T00:00:00.000Z","account_id":"epic-acc","displayName":"Hero"})";
  std::string tokenAnswer{kTokenAnswer};
  int tokenStatus = 200;
  // By default the three records fit on one page and fall into two namespaces: item0 and item2 in
  // "ns0", item1 in "ns1".
  int libraryCount = 3, pageSize = 1000, namespaces = 2, ueRecord = -1;
  bool endlessCursor = false, failAllCatalog = false;
  int libraryStatus = 200;
  std::string libraryBody;
  // Atomic, so tests can read and reset it without taking mu.
  std::atomic<int> libraryRequests{0};
  std::set<std::string> catalogNamespaces, failingNamespaces;
  // When unset, the catalog handler makes up a game titled after the id.
  std::function<nlohmann::json(const std::string&)> catalogEntry;
};

// The 2030 rows write one instant in three ways, with a fraction and with offsets on either side
// of UTC, and must agree. The rejected rows cover a space in place of "T", month 13, 30 February,
// and a time without a zone, which at 19 characters is one short of the minimum.
TEST(EpicParse, RFC3339) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2030-01-01T00:00:00.000Z", 1893456000},
      {"2030-01-01T02:00:00+02:00", 1893456000},
      {"2029-12-31T23:00:00.5-01:00", 1893456000},
      {"2030-01-01 00:00:00Z", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-02-30T00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRFC3339(c.text), c.want) << c.text;
}

// Each entry sets a trap. In "a" the games path comes second and the first tall image has no URL,
// so the next tall one must win. In "b" neither path has "games" as its whole first segment, and
// the thumbnail beats the store front listed before it. In "c" an unlisted image type leaves the
// URL empty.
TEST(EpicParse, CatalogGamesAndImages) {
  auto answer = nlohmann::json::parse(R"({
    "a": {"title": "Game A", "categories": [{"path": "addons"}, {"path": "games/edition"}],
          "keyImages": [{"type": "Thumbnail", "url": "thumb"}, {"type": "OfferImageTall", "url": ""},
                        {"type": "OfferImageTall", "url": "tall"}]},
    "b": {"title": "DLC B", "categories": [{"path": "addons/games"}, {"path": "gamesx"}],
          "keyImages": [{"type": "DieselStoreFrontTall", "url": "front"}, {"type": "Thumbnail", "url": "thumb"}]},
    "c": {"title": "Game C", "categories": [{"path": "games"}], "keyImages": [{"type": "Other", "url": "x"}]}
  })");
  std::map<std::string, EpicCatalogItem> got = parseEpicCatalog(answer);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got["a"].IsGame);
  EXPECT_EQ(got["a"].ImageURL, "tall");
  EXPECT_FALSE(got["b"].IsGame);
  EXPECT_EQ(got["b"].ImageURL, "thumb");
  EXPECT_TRUE(got["c"].IsGame);
  EXPECT_EQ(got["c"].ImageURL, "");
  // An answer that is not an object gives an empty map instead of an exception.
  EXPECT_TRUE(parseEpicCatalog(nlohmann::json::array()).empty());
}

// The same code pasted in three shapes must reach the token endpoint as the bare digits, with
// nothing around them.
TEST_F(EpicTest, AddAccountTradesAPastedCode) {
  struct Case {
    const char* name;
    std::string paste;
  };
  const Case cases[] = {
      {"json page",
       R"({"redirectUrl":"x","authorizationCode":")" + std::string(kCode) + R"(","sid":null})"},
      {"spaces and a colon", "authorizationCode :  " + std::string(kCode)},
      {"bare code", "  " + std::string(kCode) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the size check below proves exactly one token request per paste.
    tokenForms.clear();
    Result<AccountInfo> got = provider().AddAccount(ctx, {.AuthCode = c.paste}, *vault);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->ExternalID, "epic-acc");
    EXPECT_EQ(got->DisplayName, "Hero");
    ASSERT_EQ(tokenForms.size(), 1u);
    EXPECT_EQ(testsupport::Param(tokenForms[0], "code"), kCode);
    EXPECT_EQ(testsupport::Param(tokenForms[0], "grant_type"), "authorization_code");
    EXPECT_EQ(testsupport::Param(tokenForms[0], "token_type"), "eg1");
  }
  EXPECT_EQ(tokenAuth, "Basic " + secrets::EncodeBase64("58c85ec4e3559b45e47698491ef84c3b:" +
                                                        std::string(kEpicSecret)));
  // Every case saves the same tokens, so one look at the vault after the loop is enough. The
  // stored expiry is 1893455940, a minute before the one in the answer.
  EXPECT_EQ(Vaulted("epic", "epic-acc"), nlohmann::json({{"accessToken", "access-1"},
                                                         {"refreshToken", "refresh-1"},
                                                         {"expiresAt", 1893456000 - 60}}));
}

// An empty answer in a row stands for the default token answer, and an empty wantError marks a row
// that must succeed. Only the last row does: its expiry cannot be parsed and it has no display
// name, so both fallbacks apply.
TEST_F(EpicTest, AddAccountFailuresAndFallbacks) {
  struct Case {
    const char* name;
    std::string paste, answer;
    int status;
    bool failSave;
    std::string wantError, wantName;
    int64_t wantExpiry;
  };
  // The JSON is well formed, but its code is too short to match, so the paste is rejected as if it
  // held no code.
  const std::string short19 = R"({"authorizationCode":"0123456789abcdef012"})";
  const Case cases[] = {
      {"19 hex digits in json", short19, "", 200, false, "вставь authorizationCode из Epic", "", 0},
      {"refused", std::string(kCode), R"({"errorCode":"errors.invalid_grant"})", 400, false,
       R"(http 400: {"errorCode":"errors.invalid_grant"})", "", 0},
      {"empty token", std::string(kCode), R"({"account_id":"epic-acc"})", 200, false,
       "Epic: пустой ответ токена", "", 0},
      {"cannot keep tokens", std::string(kCode), "", 200, true, "protect refused", "", 0},
      {"unparsable expiry and no name", std::string(kCode),
       R"({"access_token":"a","refresh_token":"r","expires_at":"tomorrow","account_id":"epic-acc"})",
       200, false, "", "Epic epic-acc", 1'700'000'000 + 7 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokenAnswer = c.answer.empty() ? std::string(kTokenAnswer) : c.answer;
    tokenStatus = c.status;
    // Makes the vault's write fail after the token request has succeeded; it is switched off again
    // right after the call.
    protector->failWrites = c.failSave;
    Result<AccountInfo> got = provider().AddAccount(ctx, {.AuthCode = c.paste}, *vault);
    protector->failWrites = false;
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), HasSubstr(c.wantError));
      // The client secret goes out with each token request, so no failure message may repeat it.
      EXPECT_THAT(got.error().message(), Not(HasSubstr(kEpicSecret)));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->DisplayName, c.wantName);
    // The fixture's clock stands at 1,700,000,000, so the fallback of seven hours gives
    // 1,700,025,200.
    EXPECT_EQ(Vaulted("epic", "epic-acc")["expiresAt"], c.wantExpiry);
  }
}

// Checks both ways paging can be cut short. Five pages of 1000 make exactly 5000, which is not
// past the limit, so a sixth request fetches the last 200. With an endless cursor and one record a
// page, the page cap ends the loop after 100 requests and 100 titles.
TEST_F(EpicTest, LibraryPagingLimits) {
  struct Case {
    const char* name;
    int count, pageSize;
    bool endless;
    int wantRequests;
    std::size_t wantTitles;
  };
  const Case cases[] = {
      // 8 pages of 700 make 5,600 > 5,000: that page is the last, all of it kept.
      {"stops after the page that passes 5000", 6000, 700, false, 8, 5600},
      {"exactly 5000 goes on", 5200, 1000, false, 6, 5200},
      {"one page", 3, 1000, false, 1, 3},
      {"a cursor that never ends", 100000, 1, true, 100, 100},
  };
  // Not yet expired, so these fetches use the stored access token and no refresh is involved.
  StoreTokens("access-ok", clock.NowUnix() + 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    libraryCount = c.count;
    pageSize = c.pageSize;
    endlessCursor = c.endless;
    // More namespaces than the provider asks for at once, so the catalog work has to queue; in the
    // largest case each request carries 140 ids.
    namespaces = 40;
    libraryRequests = 0;
    Result<std::vector<OwnedTitle>> got = Fetch();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(libraryRequests.load(), c.wantRequests);
    ASSERT_EQ(got->size(), c.wantTitles);
    EXPECT_EQ((*got)[0].StoreAppID, "item0");
    EXPECT_EQ((*got)[0].Title, "Title item0");
  }
  EXPECT_EQ(libraryAuth, "Bearer access-ok");
  // These counts belong to the last case, the endless cursor, where nothing is dropped between the
  // library and the result.
  EXPECT_THAT(
      log->All(),
      HasSubstr("epic: owned games account=epic-acc raw=100 afterUE=100 resolved=100 games=100"));
}

// item1 is put in "ue" while item0 and item2 share "ns0". The exact set of namespaces shows that
// the record was dropped before the catalog lookup, not merely filtered from the result.
TEST_F(EpicTest, UnrealNamespaceNeverReachesTheCatalog) {
  StoreTokens("access-ok", clock.NowUnix() + 100);
  libraryCount = 3;
  namespaces = 1;
  ueRecord = 1;
  Result<std::vector<OwnedTitle>> got = Fetch();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(catalogNamespaces, (std::set<std::string>{"ns0"}));
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].StoreAppID, "item2");
}

// Each entry but item2 breaks a rule: item0 is not in a games category, item1 has a blank title
// and item3 has neither title nor categories. The thumbnail comes first in item2, yet the tall
// image must be chosen.
TEST_F(EpicTest, OnlyGamesWithTitlesAreOwned) {
  StoreTokens("access-ok", clock.NowUnix() + 100);
  libraryCount = 4;
  catalogEntry = [](const std::string& id) -> nlohmann::json {
    if (id == "item0") return {{"title", "Addon"}, {"categories", {{{"path", "addons/durable"}}}}};
    if (id == "item1") return {{"title", ""}, {"categories", {{{"path", "games"}}}}};
    if (id == "item3") return nlohmann::json::object();  // unresolved in effect: no categories
    return {{"title", "Real Game"},
            {"categories", {{{"path", "games/edition"}}}},
            {"keyImages",
             {{{"type", "Thumbnail"}, {"url", "t.png"}},
              {{"type", "OfferImageTall"}, {"url", "tall.png"}}}}};
  };
  Result<std::vector<OwnedTitle>> got = Fetch();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].StoreAppID, "item2");
  EXPECT_EQ((*got)[0].Title, "Real Game");
  EXPECT_EQ((*got)[0].IconURL, "tall.png");
}

TEST_F(EpicTest, CatalogFailures) {
  StoreTokens("access-ok", clock.NowUnix() + 100);
  libraryCount = 4;
  // Even-numbered records fall into "ns0" and odd ones into "ns1", so failing "ns1" must leave
  // item0 and item2.
  namespaces = 2;
  // One namespace down: its titles are missing, the rest stand.
  failingNamespaces = {"ns1"};
  Result<std::vector<OwnedTitle>> some = Fetch();
  ASSERT_TRUE(some) << some.error().message();
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].StoreAppID, "item0");
  EXPECT_EQ((*some)[1].StoreAppID, "item2");
  // Every namespace down: an error, never an empty library.
  failAllCatalog = true;
  Result<std::vector<OwnedTitle>> none = Fetch();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "Epic: каталог недоступен — названия игр не получены, попробуй позже");
}

// A failed library request must surface as an error, whereas a library that is really empty
// succeeds: with no records there is nothing to ask the catalog, so its zero answers do not count
// as an outage.
TEST_F(EpicTest, LibraryFailuresAndEmptyLibrary) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantError;  // "" for an empty list
  };
  const Case cases[] = {
      {"unauthorised", 401, R"({"errorCode":"errors.com.epicgames.common.oauth.invalid_token"})",
       R"(http 401: {"errorCode":"errors.com.epicgames.common.oauth.invalid_token"})"},
      {"rate limited", 429, "Too Many Requests", "http 429: Too Many Requests"},
      {"server error", 500, "", "http 500: "},
      {"malformed", 200, R"({"records":[{"namespace":)", "invalid JSON"},
      {"oversized", 200, R"({"records":[],"x":")" + std::string(9u << 20, 'x') + "\"}",
       "response too large"},
      {"empty library", 200, R"({"records":[],"responseMetadata":{}})", ""},
  };
  StoreTokens("access-ok", clock.NowUnix() + 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    libraryStatus = c.status;
    libraryBody = c.body;
    Result<std::vector<OwnedTitle>> got = Fetch();
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), HasSubstr(c.wantError));
    }
  }
}

// Follows one account through a refresh that works, one whose tokens cannot be saved and one that
// the server refuses. The order matters: the last step relies on the expired tokens that the
// failed save left in the vault.
TEST_F(EpicTest, ExpiredTokenIsRefreshedAndTheRotatedOneSavedFirst) {
  // An expiry equal to the current time already counts as expired.
  StoreTokens("access-old", clock.NowUnix());  // expires now
  tokenAnswer =
      R"({"access_token":"access-2","refresh_token":"refresh-2","expires_at":"2030-01-01T00:00:00Z","account_id":"epic-acc"})";
  Result<std::vector<OwnedTitle>> got = Fetch();
  ASSERT_TRUE(got) << got.error().message();
  // One token request for the whole fetch, and the library call below must carry the access token
  // it returned.
  ASSERT_EQ(tokenForms.size(), 1u);
  EXPECT_EQ(testsupport::Param(tokenForms[0], "grant_type"), "refresh_token");
  EXPECT_EQ(testsupport::Param(tokenForms[0], "refresh_token"), "refresh-old");
  EXPECT_EQ(testsupport::Param(tokenForms[0], "token_type"), "eg1");
  EXPECT_EQ(libraryAuth, "Bearer access-2");
  EXPECT_EQ(Vaulted("epic", "epic-acc"), nlohmann::json({{"accessToken", "access-2"},
                                                         {"refreshToken", "refresh-2"},
                                                         {"expiresAt", 1893456000 - 60}}));

  // A rotated token that cannot be kept stops the fetch before it is used.
  StoreTokens("access-old", clock.NowUnix() - 5);
  libraryRequests = 0;
  protector->failWrites = true;
  Result<std::vector<OwnedTitle>> failed = Fetch();
  protector->failWrites = false;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Epic: не удалось сохранить новый токен: protect refused");
  // Zero requests prove that the new access token was not used once the save had failed.
  EXPECT_EQ(libraryRequests.load(), 0);
  EXPECT_EQ(Vaulted("epic", "epic-acc")["refreshToken"], "refresh-old");

  // A refused refresh keeps the stored tokens.
  tokenStatus = 400;
  tokenAnswer = R"({"errorCode":"errors.com.epicgames.account.auth_token.invalid_refresh_token"})";
  Result<std::vector<OwnedTitle>> refused = Fetch();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("http 400: "));
  EXPECT_EQ(Vaulted("epic", "epic-acc")["refreshToken"], "refresh-old");
  // The stored refresh token and the ones issued in this test share this prefix, so one check
  // covers them all.
  EXPECT_THAT(log->All(), Not(HasSubstr("refresh-")));
}

// Nothing is stored first, so Fetch must fail with the prompt to reconnect the account.
TEST_F(EpicTest, NoStoredTokensAndLoginPage) {
  Result<std::vector<OwnedTitle>> got = Fetch();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Epic: нет токена — переподключи аккаунт");
  EpicProvider p(hc, {.site = "https://epic.test"});
  LoginPage page = p.LoginURL();
  // The inner "&" must appear as %26, which keeps responseType part of the redirect address and
  // not of the login page's own query.
  EXPECT_EQ(page.url,
            "https://epic.test/id/"
            "login?redirectUrl=https%3A%2F%2Fepic.test%2Fid%2Fapi%2Fredirect%3FclientId%3D"
            "58c85ec4e3559b45e47698491ef84c3b%26responseType%3Dcode");
  EXPECT_THAT(page.hint, HasSubstr("скопируй значение authorizationCode"));
}

}  // namespace
}  // namespace velmorant::stores

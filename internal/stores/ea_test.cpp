/*
 * Runs the EA provider against a loopback server that plays EA's hosts, covering sign-in, the
 * owned list and the error texts. A test first sets the fixture's statuses and answers, then calls
 * the provider, then compares the result with what the handlers recorded and with the log. The
 * handlers run on the server's threads, so the data they share is guarded by a mutex and the offer
 * counter is atomic. Several tests also check that tokens and codes stay out of the log.
 */
#include "internal/stores/ea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "internal/stores/provider_test_support.h"

namespace velmorant::stores {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPasteError = "вставь URL после входа EA (с ?code=… или #access_token=…)";

// EA's accounts, gateway and e-commerce hosts on one loopback server.
// Offer "<name>" is named by `offerAnswer`; an offer id starting with
// "fail" answers 500.
class EaTest : public testsupport::ProviderTest {
 protected:
  // The routes are registered before StartFake, and their lambdas capture the fixture, so they see
  // whatever statuses and answers a test sets later.
  EaTest() {
    auto& srv = fake.srv();
    srv.Post("/connect/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      exchanges.push_back(req.params);
      Reply(res, exchangeStatus, exchangeAnswer);
    });
    srv.Get("/proxy/identity/pids/me", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      personaAuth = req.get_header_value("Authorization");
      Reply(res, personaStatus, personaAnswer);
    });
    srv.Get(R"(/ecommerce2/entitlements/(\d+))",
            [this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mu);
              EXPECT_EQ(req.matches[1], "1001");
              EXPECT_EQ(req.get_param_value("machine_hash"), "1");
              // Joins the three headers into one string, so a single comparison covers the bearer
              // token, its repeat in AuthToken and the platform.
              entitlementHeaders = req.get_header_value("Authorization") + "|" +
                                   req.get_header_value("AuthToken") + "|" +
                                   req.get_header_value("X-Origin-Platform");
              Reply(res, entitlementsStatus, entitlementsAnswer);
            });
    srv.Get(
        R"(/ecommerce2/public/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
          std::string offer = req.matches[1];
          // Counted before the answer is chosen, so offers that answer 500 are included in the
          // total.
          ++offerRequests;
          EXPECT_EQ(req.get_param_value("country"), "US");
          EXPECT_EQ(req.get_param_value("locale"), "en_US");
          if (offer.starts_with("fail")) return Reply(res, 500, "down");
          std::lock_guard lock(mu);
          auto it = offerAnswers.find(offer);
          // An offer without a prepared answer is named after itself: "OFB-1" gets "Name of OFB-1"
          // in the i18n object, the first place the provider looks.
          Reply(res, 200,
                it == offerAnswers.end() ? R"({"i18n":{"displayName":"Name of )" + offer + "\"}}"
                                         : it->second);
        });
    StartFake();
  }

  // Each call builds a new provider, so whatever carries over from AddAccount to FetchOwned has to
  // go through the vault. The site differs from the default, which lets a test see that the
  // redirect address comes from the options.
  EaProvider provider() {
    return EaProvider(hc, {.accounts = fake.Base(),
                           .gateway = fake.Base(),
                           .ecommerce = fake.Base(),
                           .site = "https://www.ea.test",
                           .clock = &clock});
  }
  Result<std::vector<OwnedTitle>> Fetch() {
    return provider().FetchOwned(ctx, Account("ea", "1001"), *vault);
  }
  // Takes pairs of offer id and offer type and makes them the next entitlements answer. Every
  // entry is marked "DISABLED", so the tests that use it also show that the status does not filter
  // titles out.
  void Entitle(const std::vector<std::pair<std::string, std::string>>& offers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, type] : offers) {
      list.push_back({{"offerId", id}, {"offerType", type}, {"status", "DISABLED"}});
    }
    entitlementsAnswer = nlohmann::json({{"entitlements", list}}).dump();
  }

  std::mutex mu;
  std::vector<httplib::Params> exchanges;
  std::string exchangeAnswer = R"({"access_token":"from-code"})";
  int exchangeStatus = 200;
  std::string personaAnswer = R"({"pid":{"pidId":1001,"email":"player@example.org"}})";
  int personaStatus = 200;
  std::string personaAuth, entitlementHeaders;
  std::string entitlementsAnswer = R"({"entitlements":[]})";
  int entitlementsStatus = 200;
  std::map<std::string, std::string> offerAnswers;
  std::atomic<int> offerRequests{0};
};

TEST(EaParse, URLParam) {
  struct Case {
    std::string_view text, name, want;
  };
  // In the second case the value is cut at "&" to "QUOx%2Bb+c"; decoding then turns "%2B" into a
  // plus and the "+" into a space, giving "QUOx+b c".
  const Case cases[] = {
      {"https://www.ea.com/#access_token=AbC.1&token_type=Bearer&expires_in=3599", "access_token",
       "AbC.1"},
      {"https://www.ea.com/login_successful?code=QUOx%2Bb+c&state=1", "code", "QUOx+b c"},
      {"say \"code=abc\" now", "code", "abc"},
      {"code=x\ty", "code", "x"},
      {"code=%zz", "code", "%zz"},  // broken escape: the raw value
      {"code=%", "code", "%"},
      {"no parameter here", "code", ""},
      {"code=", "code", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(eaURLParam(c.text, c.name), c.want) << c.text;
}

// Checks for each kind of paste which token reaches the persona request and the vault, and whether
// a code exchange took place.
TEST_F(EaTest, PasteTable) {
  struct Case {
    const char* name;
    std::string paste;
    bool exchanged;
    std::string wantToken;  // "" when refused
  };
  const Case cases[] = {
      {"fragment token with more parameters",
       "https://www.ea.com/#access_token=QVQx.token&token_type=Bearer&expires_in=3599", false,
       "QVQx.token"},
      {"code is exchanged", " https://www.ea.com/login_successful?code=QUOx-code&state=x\n", true,
       "from-code"},
      {"both: the token wins", "https://www.ea.com/?code=QUOx#access_token=direct", false,
       "direct"},
      {"bare token", "  QVQxOjEuMDozLjA6NjA6bGF6eQ  ", false, "QVQxOjEuMDozLjA6NjA6bGF6eQ"},
      {"bare token with a slash", "abc/def", false, ""},
      {"json", R"({"token":"x"})", false, ""},
      {"empty", "   ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole table, so records of the previous case are cleared;
    // otherwise its exchange or stored token could satisfy this one.
    exchanges.clear();
    personaAuth.clear();
    // Deleting has to succeed on the first round too, when nothing has been stored yet.
    ASSERT_TRUE(vault->Delete("ea", "1001"));
    Result<AccountInfo> got = provider().AddAccount(ctx, {.AuthCode = c.paste}, *vault);
    EXPECT_EQ(exchanges.size(), c.exchanged ? 1u : 0u);
    if (c.wantToken.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), kPasteError);
      // An empty header record shows that a refused paste is turned down before the persona
      // request is made.
      EXPECT_EQ(personaAuth, "");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->ExternalID, "1001");
    EXPECT_EQ(got->DisplayName, "player@example.org");
    EXPECT_EQ(personaAuth, "Bearer " + c.wantToken);
    // The expiry is computed from the fixture's clock, so it can be compared exactly: the current
    // time plus 3000 seconds.
    EXPECT_EQ(Vaulted("ea", "1001"), nlohmann::json({{"accessToken", c.wantToken},
                                                     {"expiresAt", clock.NowUnix() + 3000}}));
  }
}

// Pins the form fields of the code exchange. The paste is only a query string, which is enough
// because the parameter is searched for in plain text.
TEST_F(EaTest, ExchangeSendsTheClientAndRedirect) {
  ASSERT_TRUE(provider().AddAccount(ctx, {.AuthCode = "?code=QUOx-code"}, *vault));
  ASSERT_EQ(exchanges.size(), 1u);
  const httplib::Params& f = exchanges[0];
  EXPECT_EQ(f.find("grant_type")->second, "authorization_code");
  EXPECT_EQ(f.find("code")->second, "QUOx-code");
  EXPECT_EQ(f.find("client_id")->second, "ZNGMEXAD-YCF-IDSFYM");
  EXPECT_EQ(f.find("redirect_uri")->second, "https://www.ea.test/login_successful");
}

// Drives each way that sign-in can fail after a usable paste and checks both the user's message
// and the log line. The fake answers echo the code or token back, so logging a body unmasked would
// show up here.
TEST_F(EaTest, SignInFailuresKeepSecretsOutOfTheLog) {
  struct Case {
    const char* name;
    std::string paste;
    int exchangeStatus;
    std::string exchangeAnswer;
    int personaStatus;
    std::string personaAnswer;
    std::string wantError, wantLog;
  };
  // Pastes with "?code=" exercise the exchange, while those with "#access_token=" skip it and test
  // the persona step. Where the exchange fails, the persona fields are fillers, since that request
  // is never sent.
  const Case cases[] = {
      {"exchange refused", "?code=SECRETCODE", 400,
       R"({"error":"invalid_grant","code":"SECRETCODE","access_token":"LEAKED-1"})", 200, "",
       "EA: обмен кода не прошёл (код 400) — см. логи", "ea: token exchange failed status=400"},
      {"exchange without a token", "?code=SECRETCODE", 200,
       R"({"refresh_token":"LEAKED-2","note":"SECRETCODE"})", 200, "", "EA: пустой токен",
       "ea: empty token from exchange"},
      {"exchange not JSON", "?code=SECRETCODE", 200, "<html>SECRETCODE</html>", 200, "",
       "EA: пустой токен", "ea: empty token from exchange"},
      {"persona refused", "#access_token=LEAKED-3", 200, "", 401,
       R"({"error":"invalid token LEAKED-3"})", "EA: вход не принят (код 401)",
       "ea: pids/me failed status=401"},
      {"persona id 0", "#access_token=LEAKED-4", 200, "", 200,
       R"({"pid":{"pidId":0,"email":"private@example.org"}})",
       "EA: не удалось получить ID аккаунта", "ea: no pid in response"},
      {"persona id missing", "#access_token=LEAKED-5", 200, "", 200, R"({"pid":{}})",
       "EA: не удалось получить ID аккаунта", "ea: no pid in response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exchangeStatus = c.exchangeStatus;
    exchangeAnswer = c.exchangeAnswer;
    personaStatus = c.personaStatus;
    personaAnswer = c.personaAnswer;
    Result<AccountInfo> got = provider().AddAccount(ctx, {.AuthCode = c.paste}, *vault);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.wantError);
    EXPECT_THAT(log->All(), HasSubstr(c.wantLog));
  }
  // Checked once after the loop, over the log of all the cases together. It covers the email of
  // the persona with id 0 as well as the codes and tokens.
  const std::string logged = log->All();
  for (std::string_view secret : {"SECRETCODE", "LEAKED-1", "LEAKED-2", "LEAKED-3", "LEAKED-4",
                                  "LEAKED-5", "private@example.org"}) {
    EXPECT_THAT(logged, Not(HasSubstr(secret)));
  }
}

// Follows one library from entitlements to titles. Of the seven entries, the five whose type
// contains "game" are looked up; "fail-5" gets no name and is dropped, which leaves four titles
// with OFB-1 listed twice.
TEST_F(EaTest, OwnedGamesAreTheNamedGameOffers) {
  Store("ea", "1001", {{"accessToken", "tok-ea"}, {"expiresAt", 1}});  // expired: used anyway
  Entitle({{"OFB-1", "Basic-Game"},
           {"OFB-2", "DLC"},
           {"OFB-3", "basegame"},
           {"OFB-1", "BASIC-GAME"},
           {"OFB-4", "Extra Content"},
           {"fail-5", "Game"},
           {"OFB-6", "GAME"}});
  // OFB-3 has an empty localised name, so the top-level displayName is used ahead of itemName;
  // OFB-6 has nothing but itemName, the last choice.
  offerAnswers = {
      {"OFB-3", R"({"i18n":{"displayName":""},"displayName":"Top Name","itemName":"Item"})"},
      {"OFB-6", R"({"itemName":"Only Item"})"},
  };
  Result<std::vector<OwnedTitle>> got = Fetch();
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::pair<std::string, std::string>> titles;
  for (const OwnedTitle& t : *got) titles.emplace_back(t.StoreAppID, t.Title);
  // The order is that of the entitlements, not sorted by id, and the repeated OFB-1 keeps its
  // second place.
  EXPECT_EQ(titles, (std::vector<std::pair<std::string, std::string>>{{"OFB-1", "Name of OFB-1"},
                                                                      {"OFB-3", "Top Name"},
                                                                      {"OFB-1", "Name of OFB-1"},
                                                                      {"OFB-6", "Only Item"}}));
  EXPECT_EQ(offerRequests.load(), 5);  // one per game offer, repeats included
  EXPECT_EQ(entitlementHeaders, "Bearer tok-ea|tok-ea|PCWIN");
  EXPECT_THAT(log->All(), HasSubstr("ea: entitlements account=1001 total=7 gameOffers=5"));
  EXPECT_THAT(log->All(), Not(HasSubstr("tok-ea")));
}

// Covers the endings of a fetch other than a filled list: a missing token, an error status, an
// unreadable body, no games and no names. The 401 answer contains the token, which the final check
// expects to be absent from the log.
TEST_F(EaTest, FetchFailures) {
  struct Case {
    const char* name;
    bool stored;
    int status;
    std::string answer;
    std::string wantError;  // "" for an empty list
  };
  // The oversized body is well-formed JSON with 9 * 1,048,576 = 9,437,184 filler characters, so it
  // is its size that gets it refused. The last three rows separate an empty list, which succeeds,
  // from two game offers that both answer 500, which is an error.
  const Case cases[] = {
      {"no token", false, 200, "", "EA: нет токена — переподключи аккаунт"},
      {"expired on the server", true, 401, R"({"error":"expired tok-ea"})",
       "EA: библиотека недоступна (код 401) — endpoint мог измениться"},
      {"rate limited", true, 429, "",
       "EA: библиотека недоступна (код 429) — endpoint мог измениться"},
      {"server error", true, 500, "",
       "EA: библиотека недоступна (код 500) — endpoint мог измениться"},
      {"malformed", true, 200, R"({"entitlements":[)", "EA: не разобрал ответ библиотеки"},
      {"oversized", true, 200, R"({"entitlements":[],"x":")" + std::string(9u << 20, 'x') + "\"}",
       "EA: не разобрал ответ библиотеки"},
      {"no game offers", true, 200, R"({"entitlements":[{"offerId":"D","offerType":"DLC"}]})", ""},
      {"empty library", true, 200, R"({"entitlements":[]})", ""},
      {"no names at all", true, 200,
       R"({"entitlements":[{"offerId":"fail-1","offerType":"Game"},{"offerId":"fail-2","offerType":"Game"}]})",
       "EA: нашёл игры, но не получил названия — endpoint каталога мог измениться (см. логи)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the token left by the previous case, so that a row with stored set to false really
    // runs without one.
    ASSERT_TRUE(vault->Delete("ea", "1001"));
    if (c.stored) Store("ea", "1001", {{"accessToken", "tok-ea"}, {"expiresAt", 1}});
    entitlementsStatus = c.status;
    entitlementsAnswer = c.answer;
    Result<std::vector<OwnedTitle>> got = Fetch();
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
  EXPECT_THAT(log->All(), Not(HasSubstr("tok-ea")));
}

// The page has no address to open, only a hint for the user, and the test pins that text exactly.
TEST_F(EaTest, LoginPageIsOnlyAHint) {
  LoginPage page = provider().LoginURL();
  EXPECT_EQ(page.url, "");
  EXPECT_EQ(page.hint,
            "EA не отдаёт онлайн-библиотеку без своего клиента — показываются только установленные "
            "EA-игры.");
  EXPECT_EQ(provider().Store(), "ea");
}

}  // namespace
}  // namespace velmorant::stores

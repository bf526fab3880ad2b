/*
 * Runs GogProvider against a loopback server that plays both GOG hosts. The fixture's handlers
 * record what each request carried and answer from fields that a test sets beforehand, so a case
 * is made by changing fields, calling the provider and then checking the result, the recorded
 * requests and the vault. Time comes from the fixture's clock, which lets the expiry tests step to
 * the exact second.
 */
#include "internal/stores/gog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "internal/stores/provider_test_support.h"

namespace velmorant::stores {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Passed in explicitly by provider(), so a test can look for this value in the token request and
// check that error texts do not contain it.
constexpr std::string_view kGogSecret =
    "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// GOG's authorisation host (tokens) and embed host (user data, products) on
// one loopback server.
class GogTest : public testsupport::ProviderTest {
 protected:
  GogTest() {
    auto& srv = fake.srv();
    // The query is recorded before the reply is chosen, so refused exchanges count in tokenQueries
    // as well.
    srv.Get("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      tokenQueries.push_back(req.params);
      Reply(res, tokenStatus, tokenAnswer);
    });
    // The body stays valid JSON even when userStatus is 500, so the fallback name in the tests
    // comes from the status alone.
    srv.Get("/userData.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      userAuth = req.get_header_value("Authorization");
      Reply(res, userStatus, R"({"username":"gamer","avatar":"https://img/a.png"})");
    });
    srv.Get("/account/getFilteredProducts",
            [this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mu);
              int page = std::stoi(req.get_param_value("page"));
              pagesSeen.push_back(page);
              productAuth = req.get_header_value("Authorization");
              EXPECT_EQ(req.get_param_value("mediaType"), "1");
              // Runs after productAuth is set, so the hook can tell which token arrived. The hook
              // must not lock mu, which this handler already holds.
              if (onProducts) onProducts();
              // Takes precedence over productsBody. Pages are counted from 1, so the default
              // failPage of 0 matches no request.
              if (page == failPage) return Reply(res, failStatus, failBody);
              if (!productsBody.empty()) return Reply(res, 200, productsBody);
              // One product per page, numbered after it: page 2 gives id 1002 and "Game 2". The
              // outer braces round the product make "products" an array with a single object. The
              // id is sent as a number, while the provider is expected to report it as text.
              Reply(res, 200,
                    nlohmann::json({{"totalPages", totalPages},
                                    {"products",
                                     {{{"id", 1000 + page},
                                       {"title", "Game " + std::to_string(page)},
                                       {"image", "//images.gog.com/p" + std::to_string(page)}}}}})
                        .dump());
            });
    StartFake();
  }

  // Builds a new provider on each call, so whatever one call leaves for the next has to pass
  // through the vault.
  GogProvider provider() {
    return GogProvider(hc, {.auth = fake.Base(),
                            .embed = fake.Base(),
                            .clientSecret = std::string(kGogSecret),
                            .clock = &clock});
  }
  // Puts tokens in the vault without a sign-in. The refresh token is "refresh-old", unlike any the
  // server hands out, so a test can tell whether it was replaced.
  void StoreTokens(std::string access, int64_t expiresAt) {
    Store("gog", "4242",
          {{"accessToken", access}, {"refreshToken", "refresh-old"}, {"expiresAt", expiresAt}});
  }

  // Serialises the handlers, so recorded fields and the hook deal with one request at a time.
  std::mutex mu;
  std::vector<httplib::Params> tokenQueries;
  std::string tokenAnswer =
      R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600,"user_id":"4242"})";
  int tokenStatus = 200, userStatus = 200;
  std::string userAuth, productAuth;
  int totalPages = 1;
  std::vector<int> pagesSeen;
  int failPage = 0, failStatus = 500;
  std::string failBody;
  std::string productsBody;          // served instead of the generated page when set
  std::function<void()> onProducts;  // runs (under mu) on every product request
};

TEST(GogParse, ImageURL) {
  struct Case {
    std::string_view image, want;
  };
  // Only a leading "//" triggers the rewrite: a full address, an empty string and a path with a
  // single slash must come back untouched.
  const Case cases[] = {
      {"//images.gog.com/abc", "https://images.gog.com/abc_product_card_v2_mobile_slider_639.jpg"},
      {"https://images.gog.com/abc.jpg", "https://images.gog.com/abc.jpg"},
      {"", ""},
      {"/local", "/local"},
  };
  for (const Case& c : cases) EXPECT_EQ(gogImageURL(c.image), c.want) << c.image;
}

// The paste has spaces round it, and the code sits between two other parameters, so exactly
// "Ab_9-x" has to be cut out of it.
TEST_F(GogTest, AddAccountTradesThePastedCode) {
  Result<AccountInfo> got = provider().AddAccount(
      ctx, {.AuthCode = "  https://embed.gog.com/on_login_success?origin=client&code=Ab_9-x&x=1 "},
      *vault);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ExternalID, "4242");
  EXPECT_EQ(got->DisplayName, "gamer");
  EXPECT_EQ(got->AvatarURL, "https://img/a.png");
  ASSERT_EQ(tokenQueries.size(), 1u);
  const httplib::Params& q = tokenQueries[0];
  EXPECT_EQ(testsupport::Param(q, "code"), "Ab_9-x");
  EXPECT_EQ(testsupport::Param(q, "grant_type"), "authorization_code");
  EXPECT_EQ(testsupport::Param(q, "client_id"), "13277885205171370");
  EXPECT_EQ(testsupport::Param(q, "client_secret"), kGogSecret);
  // The redirect arrives decoded here, equal to what was put in, so its own "?" and "=" did not
  // break up the query.
  EXPECT_EQ(testsupport::Param(q, "redirect_uri"), fake.Base() + "/on_login_success?origin=client");
  EXPECT_EQ(userAuth, "Bearer access-1");
  // 3540 is expires_in 3600 less the 60 seconds the provider holds back. The test's clock is not
  // advanced, so the sum can be compared exactly.
  EXPECT_EQ(Vaulted("gog", "4242"), nlohmann::json({{"accessToken", "access-1"},
                                                    {"refreshToken", "refresh-1"},
                                                    {"expiresAt", clock.NowUnix() + 3540}}));
}

TEST_F(GogTest, AddAccountFailures) {
  struct Case {
    const char* name;
    std::string paste;
    std::string tokenAnswer;
    int tokenStatus;
    int userStatus;
    bool failSave;
    std::string wantError;  // "" for success with the fallback name
  };
  // An empty token answer in a row stands for the good one, which the loop fills in. The first row
  // fails before any request is made, and the last is the one success: tokens are saved but the
  // profile request gets a 500.
  const Case cases[] = {
      {"nothing usable", "https://gog.com/?state=1", "", 200, 200, false,
       "вставь код или URL с code=… из GOG"},
      {"empty token", "c0de", R"({"user_id":"4242"})", 200, 200, false, "GOG: пустой ответ токена"},
      {"code refused", "c0de", R"({"error":"invalid_grant"})", 400, 200, false,
       R"(http 400: {"error":"invalid_grant"})"},
      {"malformed token answer", "c0de", R"({"access_token":)", 200, 200, false, "invalid JSON"},
      {"tokens cannot be kept", "c0de", "", 200, 200, true, "protect refused"},
      {"no user data", "c0de", "", 200, 500, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tokenAnswer =
        c.tokenAnswer.empty()
            ? R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600,"user_id":"4242"})"
            : c.tokenAnswer;
    tokenStatus = c.tokenStatus;
    userStatus = c.userStatus;
    protector->failWrites = c.failSave;
    Result<AccountInfo> got = provider().AddAccount(ctx, {.AuthCode = c.paste}, *vault);
    // Reset before the checks, because a failing ASSERT leaves the test at once.
    protector->failWrites = false;
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->DisplayName, "GOG 4242");
      EXPECT_EQ(got->AvatarURL, "");
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), HasSubstr(c.wantError));
      // The secret travels in the token request's address, so this guards against an error text
      // that quotes the address.
      EXPECT_THAT(got.error().message(), Not(HasSubstr(kGogSecret)));
    }
  }
}

TEST_F(GogTest, PagingStopsAtTheLastPageOrFifty) {
  struct Case {
    int totalPages;
    std::vector<int> wantPages;
  };
  std::vector<int> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back(i);
  // Totals of 0 and -3 still cost one request, because the total is known only after page 1 has
  // been read. A total of 120 is cut to pages 1 to 50.
  const Case cases[] = {{0, {1}}, {-3, {1}}, {1, {1}}, {3, {1, 2, 3}}, {120, fifty}};
  // The clock stands still for the whole test, so these 100 seconds never run out and no refresh
  // happens, which the empty tokenQueries confirms at the end.
  StoreTokens("access-ok", clock.NowUnix() + 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalPages);
    totalPages = c.totalPages;
    pagesSeen.clear();
    Result<std::vector<OwnedTitle>> got =
        provider().FetchOwned(ctx, Account("gog", "4242"), *vault);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(pagesSeen, c.wantPages);
    // The fake serves one product per page, so the number of titles equals the number of pages
    // read.
    ASSERT_EQ(got->size(), c.wantPages.size());
    EXPECT_EQ((*got)[0].StoreAppID, "1001");
    EXPECT_EQ((*got)[0].Title, "Game 1");
    EXPECT_EQ((*got)[0].IconURL, "https://images.gog.com/p1_product_card_v2_mobile_slider_639.jpg");
    // The GOG provider never sets this field, so it keeps its default, which means unknown.
    EXPECT_EQ((*got)[0].SteamAppID, 0);
  }
  EXPECT_EQ(productAuth, "Bearer access-ok");
  EXPECT_TRUE(tokenQueries.empty());
}

TEST_F(GogTest, FailedPagesFailTheWholeFetch) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantError;
  };
  // The two rows with status 200 fail on the body instead: one is cut off in the middle of the
  // JSON, the other is valid JSON padded with 9 MiB, so only its size can be refused. The "server
  // error" row also checks that the blanks round the body are trimmed in the message.
  const Case cases[] = {
      {"expired on the server", 401, R"({"error":"expired"})", R"(http 401: {"error":"expired"})"},
      {"rate limited", 429, "slow down", "http 429: slow down"},
      {"server error", 500, "  oops \n", "http 500: oops"},
      {"malformed", 200, R"({"products":[)", "invalid JSON"},
      {"oversized", 200, R"({"products":[],"pad":")" + std::string(9u << 20, 'x') + R"("})",
       "response too large"},
  };
  StoreTokens("access-ok", clock.NowUnix() + 100);
  totalPages = 3;
  // Page 1 succeeds and already yields a title before page 2 fails, so the error shows that the
  // partial list is thrown away.
  failPage = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failStatus = c.status;
    failBody = c.body;
    Result<std::vector<OwnedTitle>> got =
        provider().FetchOwned(ctx, Account("gog", "4242"), *vault);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr(c.wantError));
  }
}

// A good answer without products is a success, in line with the provider's rule that an empty list
// means the account owns nothing.
TEST_F(GogTest, EmptyLibraryIsAnEmptyList) {
  StoreTokens("access-ok", clock.NowUnix() + 100);
  productsBody = R"({"totalPages":1,"products":[]})";
  Result<std::vector<OwnedTitle>> got = provider().FetchOwned(ctx, Account("gog", "4242"), *vault);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->empty());
}

// expires_in 3600 is used for 3,540 s; then the refresh token buys a new
// access token, and the rotated tokens are in the vault before the new
// access token is used.
TEST_F(GogTest, ExpiredTokenIsRefreshedAndSavedBeforeUse) {
  ASSERT_TRUE(provider().AddAccount(ctx, {.AuthCode = "c0de"}, *vault));
  // Changed only after the sign-in, so "access-1" can come only from the first exchange and
  // "access-2" only from the refresh.
  tokenAnswer =
      R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600,"user_id":"4242"})";
  // Keeps each fetch to a single product request, which is why checkedVault must end at exactly 1.
  productsBody = R"({"totalPages":1,"products":[]})";
  int checkedVault = 0;
  onProducts = [&] {
    // What the vault holds when the new token first reaches the service.
    if (productAuth == "Bearer access-2") {
      EXPECT_EQ(Vaulted("gog", "4242")["refreshToken"], "refresh-2");
      ++checkedVault;
    }
  };

  // The token was saved with an expiry of start + 3540, so one second is left and the stored one
  // is still used. The sign-in remains the only token request.
  clock.Advance(std::chrono::seconds(3539));
  ASSERT_TRUE(provider().FetchOwned(ctx, Account("gog", "4242"), *vault));
  EXPECT_EQ(productAuth, "Bearer access-1");
  EXPECT_EQ(tokenQueries.size(), 1u);

  // Now the clock equals the saved expiry, and that instant already counts as expired: the fetch
  // must refresh first.
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(provider().FetchOwned(ctx, Account("gog", "4242"), *vault));
  EXPECT_EQ(productAuth, "Bearer access-2");
  // Shows that the hook did see the new token; without this, a hook that never matched would pass
  // unnoticed.
  EXPECT_EQ(checkedVault, 1);
  ASSERT_EQ(tokenQueries.size(), 2u);
  EXPECT_EQ(testsupport::Param(tokenQueries[1], "grant_type"), "refresh_token");
  EXPECT_EQ(testsupport::Param(tokenQueries[1], "refresh_token"), "refresh-1");
  EXPECT_EQ(testsupport::Param(tokenQueries[1], "client_secret"), kGogSecret);
  // The new expiry counts from the advanced clock, not from the sign-in.
  EXPECT_EQ(Vaulted("gog", "4242"), nlohmann::json({{"accessToken", "access-2"},
                                                    {"refreshToken", "refresh-2"},
                                                    {"expiresAt", clock.NowUnix() + 3540}}));
}

TEST_F(GogTest, RefreshFailures) {
  struct Case {
    const char* name;
    bool failSave;
    std::string answer;
    int status;
    std::string wantError;
    std::string wantRefreshKept;
  };
  // Neither answer has a user_id, which a refresh does not need. In the first row the server
  // grants new tokens but the vault refuses them, and the wanted text joins the provider's message
  // to the vault's own error.
  const Case cases[] = {
      {"rotated token cannot be kept", true,
       R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600})", 200,
       "GOG: не удалось сохранить новый токен: protect refused", "refresh-old"},
      {"refresh refused", false, R"({"error":"invalid_grant"})", 400,
       R"(http 400: {"error":"invalid_grant"})", "refresh-old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An expiry one second in the past forces a refresh in each case. This has to come before
    // failWrites is set, or the setup itself could not be saved.
    StoreTokens("access-old", clock.NowUnix() - 1);
    tokenAnswer = c.answer;
    tokenStatus = c.status;
    pagesSeen.clear();
    protector->failWrites = c.failSave;
    Result<std::vector<OwnedTitle>> got =
        provider().FetchOwned(ctx, Account("gog", "4242"), *vault);
    protector->failWrites = false;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.wantError);
    EXPECT_TRUE(pagesSeen.empty()) << "the new token was used before it was kept";
    // A failed refresh must leave the old entry as it was, so the account is not left without a
    // refresh token.
    EXPECT_EQ(Vaulted("gog", "4242")["refreshToken"], c.wantRefreshKept);
  }
}

// Covers an answer that renews only the access token. Saving its absent refresh token as empty
// would leave nothing to refresh with at the next expiry.
TEST_F(GogTest, RefreshWithoutANewRefreshTokenKeepsTheOldOne) {
  StoreTokens("access-old", clock.NowUnix() - 1);
  tokenAnswer = R"({"access_token":"access-2","expires_in":3600})";
  ASSERT_TRUE(provider().FetchOwned(ctx, Account("gog", "4242"), *vault));
  EXPECT_EQ(Vaulted("gog", "4242")["refreshToken"], "refresh-old");
}

// StoreTokens is not called, so the vault has no entry for this account. The exact text matters
// because provider errors reach the front end unchanged.
TEST_F(GogTest, NoStoredTokens) {
  Result<std::vector<OwnedTitle>> got = provider().FetchOwned(ctx, Account("gog", "4242"), *vault);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "GOG: нет токена — переподключи аккаунт");
}

TEST_F(GogTest, LoginURLAndDefaultSecret) {
  // LoginURL only builds text and sends nothing, so these hosts need not exist.
  GogProvider p(hc, {.auth = "https://auth.test", .embed = "https://embed.test"});
  auto [url, hint] = p.LoginURL();
  EXPECT_EQ(
      url,
      "https://auth.test/auth?client_id=13277885205171370&redirect_uri=https%3A%2F%2Fembed.test"
      "%2Fon_login_success%3Forigin%3Dclient&response_type=code&layout=client2");
  EXPECT_EQ(hint,
            "Войди в GOG, затем скопируй адрес страницы (с «code=…») или сам код и вставь сюда.");
  // Without a configured secret the setting's default travels.
  GogProvider d(hc, {.auth = fake.Base(), .embed = fake.Base(), .clock = &clock});
  ASSERT_TRUE(d.AddAccount(ctx, {.AuthCode = "c0de"}, *vault));
  // Tied to the default in the config: changing that default means changing this literal too.
  EXPECT_EQ(testsupport::Param(tokenQueries.back(), "client_secret"),
            "e2f07b9a41c5d83e6f0a92b7c14d5e80a3b69f21c7d04e58b3a1f62c90e7d4b5");
  // The sign-in above has just received and stored this token, so a log line quoting it would be
  // caught here.
  EXPECT_THAT(log->All(), Not(HasSubstr("access-1")));
}

}  // namespace
}  // namespace velmorant::stores

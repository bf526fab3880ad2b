/*
 * Checks the toolbox in three layers: pure text functions by table, token storage against a real
 * vault on a test machine, and the request helpers against a loopback web server. The vault and
 * server fixtures are set up anew for each test, so no stored token or route carries over. Table
 * loops stream the input or status into the failure message, which tells which row broke.
 */
#include "internal/stores/toolbox.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/platform/fs/fs.h"
#include "internal/secrets/secrets.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"

namespace velmorant::stores {
namespace {

using velmorant::testing::LoopbackHttp;
using velmorant::testing::TestMachine;

// Rows cover both ways to a code, the pattern's group and the bare trimmed text, and the inputs
// that satisfy neither. The 19-digit Epic value misses the pattern's minimum of 20, and its quotes
// then rule out the bare-text path, so the result is "". The row with a tab fails the same way: no
// "authorizationCode" to match, and white space inside the text.
TEST(ExtractCodeTest, Table) {
  // Mixed case on purpose: the pattern takes both, and the code must come back with its case
  // unchanged.
  const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
  struct {
    // The pattern getters return references to function-local statics, so holding a reference here
    // is enough.
    const re2::RE2& pattern;
    std::string pasted, want;
  } cases[] = {
      {gogCodePattern(),
       "https://embed.gog.example/on_login_success?origin=client&code=Ab-9_x&state=1", "Ab-9_x"},
      {gogCodePattern(), "  Ab-9_x \n", "Ab-9_x"},
      {gogCodePattern(), "not a code", ""},
      {gogCodePattern(), "", ""},
      {gogCodePattern(), "https://x.example/?state=1", ""},
      {epicCodePattern(),
       R"({"redirectUrl":"x","authorizationCode":")" + hex32 + R"(","sid":null})", hex32},
      {epicCodePattern(), R"({"authorizationCode":"0123456789abcdef012"})", ""},
      {epicCodePattern(), hex32, hex32},
      {epicCodePattern(), "authorizationCode = " + hex32, hex32},
      {epicCodePattern(), "code\t" + hex32, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractCode(c.pasted, c.pattern), c.want) << c.pasted;
}

// The last row has the right length, 17 digits, but starts 7657, so the fixed prefix is what
// rejects it.
TEST(SteamID64PatternTest, Table) {
  struct {
    const char* text;
    bool found;
  } cases[] = {
      {"76561198000000001", true},
      {"https://steamcommunity.example/profiles/76561198000000001/", true},
      {"7656119800000000", false},  // 16 digits
      {"76571198000000001", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RE2::PartialMatch(c.text, steamID64Pattern()), c.found) << c.text;
}

// Compares exact text, so the order of the keys and the absence of spaces are part of what is
// checked, not just the values.
TEST(TokensTest, EncodingLeavesOutEmptyFields) {
  struct {
    tokenBundle tb;
    const char* want;
  } cases[] = {
      {{.APIKey = "K"}, R"({"apiKey":"K"})"},
      {{.AccessToken = "a", .RefreshToken = "r", .ExpiresAt = 1700000000},
       R"({"accessToken":"a","refreshToken":"r","expiresAt":1700000000})"},
      {{}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeTokens(c.tb), c.want);
}

// Opens a vault in a folder of the test machine. `m` is declared before `vault`, so it is built
// first and destroyed last, and the vault never outlives the machine it was opened on.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT ends SetUp at once if the folder cannot be made, before the vault is opened in it.
    ASSERT_TRUE(fs::MkdirAll("C:\\data"));
    vault = secrets::Vault::Open("C:\\data",
                                 std::make_shared<secrets::UserProtector>("C:\\keys\\secrets.key"));
  }
  TestMachine m;
  std::unique_ptr<secrets::Vault> vault;
};

TEST_F(VaultTest, TokensRoundTripAndReplace) {
  tokenBundle first{.AccessToken = "a1", .RefreshToken = "r1", .ExpiresAt = 42};
  ASSERT_TRUE(saveTokens(*vault, "gog", "4801", first));
  Result<tokenBundle> got = loadTokens(*vault, "gog", "4801");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, first);

  // The second bundle has no refresh token or expiry. Comparing the whole bundle afterwards shows
  // that saving replaces the value and does not merge: "r1" and 42 must be gone.
  ASSERT_TRUE(saveTokens(*vault, "gog", "4801", {.AccessToken = "a2"}));
  got = loadTokens(*vault, "gog", "4801");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, tokenBundle{.AccessToken = "a2"});
}

// Separates the two kinds of bad entry: a missing one is an error, while a present but unusable
// one loads successfully with whatever fields could be read.
TEST_F(VaultTest, LoadTokensOfMissingAndUnreadableValues) {
  Result<tokenBundle> missing = loadTokens(*vault, "epic", "nobody");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), secrets::ErrSecretNotFound));

  struct {
    const char* stored;
    tokenBundle want;
  } cases[] = {
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"accessToken":7,"refreshToken":"r","expiresAt":"soon"})", {.RefreshToken = "r"}},
  };
  for (const auto& c : cases) {
    // Writes raw text straight to the vault, past saveTokens, which could not produce these
    // values.
    ASSERT_TRUE(vault->Set("ea", "p1", c.stored));
    Result<tokenBundle> got = loadTokens(*vault, "ea", "p1");
    ASSERT_TRUE(got) << c.stored;
    EXPECT_EQ(*got, c.want) << c.stored;
  }
}

// Runs a local server whose routes let a test choose the status, body and size of the answer
// through the address alone.
class RequestTest : public ::testing::Test {
 protected:
  // Routes are registered before Start, so they are in place when the first request arrives.
  void SetUp() override {
    // "/s/<status>" answers that status with the query's "body".
    fake.srv().Get("/s/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(req.get_param_value("body"), "application/json");
    });
    fake.srv().Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      // n spaces followed by "{}" make a body of n + 2 bytes that is still valid JSON, because
      // leading white space is allowed. Size is then the one reason such an answer can fail.
      res.set_content(std::string(std::stoul(req.get_param_value("n")), ' ') + "{}", "text/plain");
    });
    fake.Start();
  }
  // The body travels in the query, so it is escaped; a raw '&' or '"' in it would otherwise break
  // the address.
  std::string url(int status, const std::string& body) {
    return fake.Base() + "/s/" + std::to_string(status) + "?body=" + http::Escape(body);
  }
  LoopbackHttp fake;
  http::Client hc;
};

TEST_F(RequestTest, HttpJSON) {
  // 504 bytes: two spaces, 500 letters, two spaces. The error quotes the first 400 bytes and trims
  // afterwards, so the two leading spaces use up part of the limit and 398 letters remain.
  const std::string longBody = "  " + std::string(500, 'e') + "  ";
  struct {
    int status;
    std::string body;
    // False passes a null destination, and then even "{broken" with status 299 succeeds, because
    // the body is not parsed.
    bool withDest;
    std::string wantErr;  // "" for success
  } cases[] = {
      {200, R"({"a":1,"b":[2]})", true, ""},
      {204, "", false, ""},
      {200, "", true, "invalid JSON"},
      {200, "{broken", true, "invalid JSON"},
      {299, "{broken", false, ""},
      {401, "  {\"error\":\"invalid_grant\"}\n", true, R"(http 401: {"error":"invalid_grant"})"},
      {429, "", false, "http 429: "},
      {500, longBody, true, "http 500: " + std::string(398, 'e')},
      {302, "moved", true, "http 302: moved"},
  };
  for (const auto& c : cases) {
    nlohmann::json dest;
    Status st = httpJSON(Context::Background(), hc, http::Request::Get(url(c.status, c.body)),
                         c.withDest ? &dest : nullptr);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(st) << c.status << " " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.status;
      EXPECT_EQ(st.error().message(), c.wantErr);
    }
  }
  // The table checks errors alone; this call checks that the decoded value reaches the
  // destination.
  nlohmann::json dest;
  ASSERT_TRUE(
      httpJSON(Context::Background(), hc, http::Request::Get(url(200, R"({"a":1})")), &dest));
  EXPECT_EQ(dest, nlohmann::json({{"a", 1}}));
}

TEST_F(RequestTest, OversizedAnswers) {
  // httpRaw keeps the first 8 MiB of a 20 MB body.
  Result<http::Response> raw =
      httpRaw(Context::Background(), hc, http::Request::Get(fake.Base() + "/big?n=20000000"));
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->status, 200);
  // The body is 20,000,002 bytes and 8 MiB is 8,388,608, so the limit must have cut it, and being
  // cut is not an error for httpRaw.
  EXPECT_EQ(raw->body.size(), kRawBodyLimit);

  // httpJSON refuses a JSON answer over the client's limit.
  http::Client small({.maxBody = 1024});
  nlohmann::json dest;
  Status st = httpJSON(Context::Background(), small,
                       http::Request::Get(fake.Base() + "/big?n=2000"), &dest);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "response too large");
  // 102 bytes fit under the 1024 limit, so the same client and route now succeed.
  EXPECT_TRUE(httpJSON(Context::Background(), small, http::Request::Get(fake.Base() + "/big?n=100"),
                       &dest));
}

// The address carries a key in its query, so an error text quoting it would leak the key into
// messages and logs. Port 1 on the loopback address is expected to have no listener, which makes
// the connection itself fail.
TEST_F(RequestTest, TransportErrorHidesTheAddress) {
  nlohmann::json dest;
  Status st = httpJSON(Context::Background(), hc,
                       http::Request::Get("http://127.0.0.1:1/v1?key=SECRET"), &dest);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("SECRET"), std::string::npos);
  EXPECT_EQ(st.error().message().find("127.0.0.1"), std::string::npos);
  Result<http::Response> raw =
      httpRaw(Context::Background(), hc, http::Request::Get("http://127.0.0.1:1/v1?key=SECRET"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message().find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace velmorant::stores

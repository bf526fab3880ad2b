/*
 * Checks how the Steam provider builds a library and an account from the community games page, the
 * profile XML and the Web API, all served by one fake on loopback. The parsers are tested on their
 * own first; the fixture tests then set canned answers, call the provider and compare the result
 * or the exact error text. The server's handlers read the fields the tests write, so these must be
 * set before the call. The expected results fix the preference: a page that lists games needs no
 * key, the API steps in when the page gives none, and the page's error remains when the API fails
 * too.
 */
#include "internal/stores/steam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "internal/stores/provider_test_support.h"
#include "internal/testing/scoped_locale.h"

namespace velmorant::stores {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::kSteamID;
// Distinctive enough to search for: the library test looks for it in error texts and in the log,
// where it must not appear.
constexpr std::string_view kKey = "WEBKEY0123456789ABCDEF";

// Compared with the provider's message as a whole, so a change of wording there has to be made
// here as well.
const std::string kPrivateText =
    "в Steam «Игровые данные» приватны — Профиль → Приватность → «Игровые данные» = Открыто";
const std::string kEmptyText =
    "библиотека пуста или «Игровые данные» приватны — в Steam: Профиль → Приватность → «Игровые "
    "данные» = Открыто (применяется не сразу; затем нажми ↻)";
const std::string kHintSuffix =
    " — если профиль точно публичный, нажми ↻ ещё раз или добавь Web API key (Steam → «ключ»)";

// The second array is there to run into: a parser that took the last ']' of the page as the end
// would swallow it too.
std::string page(std::string_view games) {
  return "<html><script>var rgGames = " + std::string(games) +
         ";\nvar rgChangingGames = [];</script>";
}

class SteamTest : public testsupport::ProviderTest {
 protected:
  SteamTest() {
    auto& srv = fake.srv();
    // httplib matches a route against the whole path, so the shorter profile route below does not
    // catch requests for the games page.
    srv.Get(R"(/profiles/(\d+)/games/)",
            [this](const httplib::Request& req, httplib::Response& res) {
              ++pageRequests;
              userAgent = req.get_header_value("User-Agent");
              res.status = pageStatus;
              res.set_content(gamesPage, "text/html");
            });
    srv.Get(R"(/profiles/(\d+))", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(profileXML, "text/xml");
    });
    srv.Get("/IPlayerService/GetOwnedGames/v1/",
            [this](const httplib::Request& req, httplib::Response& res) {
              ++apiRequests;
              // Recorded here and in the vanity handler; the summary handler leaves it alone.
              seenKey = req.get_param_value("key");
              Reply(res, apiStatus, ownedAnswer);
            });
    srv.Get("/ISteamUser/ResolveVanityURL/v1/",
            [this](const httplib::Request& req, httplib::Response& res) {
              ++apiRequests;
              seenKey = req.get_param_value("key");
              vanity = req.get_param_value("vanityurl");
              Reply(res, 200, resolveAnswer);
            });
    srv.Get("/ISteamUser/GetPlayerSummaries/v2/",
            [this](const httplib::Request&, httplib::Response& res) {
              ++apiRequests;
              Reply(res, 200, summaryAnswer);
            });
    StartFake();
  }

  SteamProvider provider() {
    // Community and API requests both go to the fake. The third address is not served here; it
    // shows up as the start of the expected icon addresses.
    return SteamProvider(hc, {fake.Base(), fake.Base(), "https://media.test"});
  }
  // The key is kept under "*", not under an account's id, and FetchOwned for kSteamID finds it
  // there.
  void StoreKey() { Store("steam", "*", {{"apiKey", kKey}}); }

  std::string gamesPage = page("[]");
  int pageStatus = 200;
  std::string ownedAnswer = R"({"response":{}})";
  int apiStatus = 200;
  std::string resolveAnswer = R"({"response":{"success":42}})";
  std::string summaryAnswer = R"({"response":{"players":[]}})";
  std::string profileXML =
      "<profile><steamID> From XML </steamID><avatarFull>x.jpg</avatarFull></profile>";
  // Counted on the server's threads and read by the test, hence atomic.
  std::atomic<int> pageRequests{0}, apiRequests{0};
  std::string seenKey, vanity, userAgent;
};

// Counting brackets alone would go wrong at "Hack ][", so the scan has to know when it is inside a
// string and which quotes are escaped. In "a\\" the first backslash escapes the second, so the
// quote after them closes the string and the ']' that follows ends the array. A missing name, a
// value that is no array, or a page that stops inside it gives "".
TEST(SteamParse, ExtractRgGamesFindsTheArraysRealEnd) {
  struct Case {
    const char* name;
    std::string page;
    std::string want;
  };
  const Case cases[] = {
      {"brackets inside names",
       R"(x rgGames = [{"name":"Hack ]["},{"name":"a \"]\" b","appid":[1]}]; var y = [2];)",
       R"([{"name":"Hack ]["},{"name":"a \"]\" b","appid":[1]}])"},
      {"escaped backslash before the closing quote", R"(rgGames=[{"n":"a\\"}] ])",
       R"([{"n":"a\\"}])"},
      {"no array", "var rgGames = null;", ""},
      {"no name", "[1,2]", ""},
      {"page ends inside", R"(rgGames = [{"name":"cut)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractRgGames(c.page), c.want);
  }
}

TEST(SteamParse, HoursToMinutes) {
  struct Case {
    std::string_view hours;
    int64_t want;
  };
  // "1,234.5" loses its comma and gives 1234.5 × 60 = 74070. "0.01" is 0.6 of a minute and becomes
  // 0, so the fraction is cut, not rounded. Trailing text voids the value: "1.5h" gives 0, not 90.
  const Case cases[] = {{"1,234.5", 74070}, {"0.2", 12}, {"", 0},    {"12", 720},
                        {"abc", 0},         {"1.5h", 0}, {"0.01", 0}};
  for (const Case& c : cases) EXPECT_EQ(hoursToMinutes(c.hours), c.want) << c.hours;
  // The same under the locale the window selects for a Russian user, whose
  // decimal separator is a comma.
  velmorant::testing::ScopedLocale ru("ru_RU.UTF-8");
  // The skip comes after the first loop, so a machine without this locale still checks the table
  // under the default one.
  if (!ru.active()) GTEST_SKIP() << ru.why();
  for (const Case& c : cases) EXPECT_EQ(hoursToMinutes(c.hours), c.want) << "ru_RU: " << c.hours;
}

TEST(SteamParse, ProfileXML) {
  using Persona = std::pair<std::string, std::string>;
  // The CDATA wrapper is removed and the spaces around the name are trimmed. Text that is not XML
  // gives two empty strings rather than an error.
  EXPECT_EQ(parseProfileXML("<profile><steamID><![CDATA[ Gabe ]]></steamID>"
                            "<avatarFull>https://a/b.jpg</avatarFull></profile>"),
            (Persona{"Gabe", "https://a/b.jpg"}));
  EXPECT_EQ(parseProfileXML("not xml <"), Persona());
  // A document type's own entities are not expanded: the text stays as written.
  EXPECT_EQ(parseProfileXML(
                R"(<!DOCTYPE p [<!ENTITY x "boom">]><profile><steamID>&x;</steamID></profile>)")
                .first,
            "&x;");
}

// Each row sets what the page and the API answer and whether a key is stored. A failing API does
// not replace the page's own finding: a private page with a 401 from the API still reports the
// private profile. The hint suffix follows each expected error except kEmptyText, which already
// tells the user to press ↻.
TEST_F(SteamTest, FetchOwnedTable) {
  struct Case {
    const char* name;
    bool key;
    std::string page;
    int pageStatus;
    std::string api;
    int apiStatus;
    std::string wantError;  // "" for success
    std::vector<OwnedTitle> want;
  };
  const std::string apiGames =
      R"({"response":{"games":[{"appid":620,"name":"Portal 2","playtime_forever":95,"img_icon_url":"abc"},
                               {"appid":70,"name":"Half-Life","playtime_forever":0,"img_icon_url":""}]}})";
  // App 620 with icon "abc" gives ".../apps/620/abc.jpg"; an empty img_icon_url gives an empty
  // address, not one ending in "/.jpg".
  const std::vector<OwnedTitle> fromAPI = {
      {"620", "Portal 2", 620, 95,
       "https://media.test/steamcommunity/public/images/apps/620/abc.jpg"},
      {"70", "Half-Life", 70, 0, ""}};
  // In the first row "1,234.5" hours become 74070 minutes, and the game without hours_forever gets
  // 0. The brackets in "Team ]Fortress[ 2" must not end the array early.
  const Case cases[] = {
      {"games page",
       false,
       page(
           R"([{"appid":440,"name":"Team ]Fortress[ 2","hours_forever":"1,234.5"},{"appid":10,"name":"CS"}])"),
       200,
       "",
       200,
       "",
       {{"440", "Team ]Fortress[ 2", 440, 74070, ""}, {"10", "CS", 10, 0, ""}}},
      {"empty page without a key", false, page("[]"), 200, "", 200, kEmptyText, {}},
      {"empty page with a key", true, page("[]"), 200, apiGames, 200, "", fromAPI},
      {"private page with a key that fails",
       true,
       "<div>This profile is private.</div>",
       200,
       "{}",
       401,
       kPrivateText + kHintSuffix,
       {}},
      {"private marker, no key",
       false,
       "<p>profile_private_info</p>",
       200,
       "",
       200,
       kPrivateText + kHintSuffix,
       {}},
      {"no array on a public page",
       false,
       "<html>nothing</html>",
       200,
       "",
       200,
       "не нашёл список игр на странице Steam — добавь Web API key" + kHintSuffix,
       {}},
      {"community error",
       false,
       "busy",
       503,
       "",
       200,
       "steam community http 503" + kHintSuffix,
       {}},
      {"malformed array",
       false,
       page(R"([{"appid":1,}])"),
       200,
       "",
       200,
       "Steam: не удалось разобрать список игр" + kHintSuffix,
       {}},
      {"community error, api saves it", true, "", 500, apiGames, 200, "", fromAPI},
      {"empty page, api rate-limited", true, page("[]"), 200, "slow down", 429, kEmptyText, {}},
      {"empty page, api malformed", true, page("[]"), 200, R"({"response":)", 200, kEmptyText, {}},
      {"empty page, api empty",
       true,
       page("[]"),
       200,
       R"({"response":{"games":[]}})",
       200,
       kEmptyText,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the key an earlier row may have stored. Deleting has to succeed with nothing stored
    // as well, as happens after a row without a key.
    ASSERT_TRUE(vault->Delete("steam", "*"));
    if (c.key) StoreKey();
    gamesPage = c.page;
    pageStatus = c.pageStatus;
    ownedAnswer = c.api;
    apiStatus = c.apiStatus;
    Result<std::vector<OwnedTitle>> got =
        provider().FetchOwned(ctx, Account("steam", std::string(kSteamID)), *vault);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      // Stops here on a wrong count, because the loop below indexes `got` by the size of the
      // expected list.
      ASSERT_EQ(got->size(), c.want.size());
      for (std::size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ((*got)[i].StoreAppID, c.want[i].StoreAppID);
        EXPECT_EQ((*got)[i].Title, c.want[i].Title);
        EXPECT_EQ((*got)[i].SteamAppID, c.want[i].SteamAppID);
        EXPECT_EQ((*got)[i].PlaytimeMin, c.want[i].PlaytimeMin);
        EXPECT_EQ((*got)[i].IconURL, c.want[i].IconURL);
      }
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      // The key travels as a query parameter, so an error that quoted the request's address would
      // show it.
      EXPECT_THAT(got.error().message(), Not(HasSubstr(kKey)));
    }
  }
  EXPECT_THAT(userAgent, HasSubstr("Chrome/124.0"));
  EXPECT_THAT(log->All(), Not(HasSubstr(kKey)));
}

// A page that is larger than the community limit is cut, so its array never
// ends: the fetch fails instead of holding the whole answer.
TEST_F(SteamTest, OversizedGamesPageIsCutAtTheLimit) {
  // 17u << 20 is 17 × 1048576 = 17825792 spaces, placed inside the brackets so that the closing
  // ']' lies beyond the cut. With no end found, the page counts as one without a list.
  gamesPage = "var rgGames = [" + std::string(17u << 20, ' ') + "];";
  Result<std::vector<OwnedTitle>> got =
      provider().FetchOwned(ctx, Account("steam", std::string(kSteamID)), *vault);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("не нашёл список игр"));
}

// The request counts show the path taken. An id in the address needs 0 API calls, its name coming
// from the profile XML; an unknown vanity name stops after 1, the lookup; a resolved one takes 2,
// the lookup and the player summary. Spaces around the reference are dropped: " gaben " is
// reported as «gaben», and "  " counts as empty.
TEST_F(SteamTest, AddAccountResolvesReferences) {
  struct Case {
    const char* name;
    std::string typedKey;
    bool storedKey;
    std::string ref;
    std::string resolve;
    std::string summary;
    std::string wantError;
    std::string wantID, wantName, wantAvatar;
    int wantAPIRequests;
  };
  const std::string found = R"({"response":{"success":1,"steamid":"76561198000000001"}})";
  const Case cases[] = {
      {"profile address needs no key", "", false,
       "https://steamcommunity.com/profiles/" + std::string(kSteamID) + "/", "", "", "",
       std::string(kSteamID), "From XML", "x.jpg", 0},
      {"empty reference", "", false, "  ", "", "", "укажи SteamID64 или войди через Steam", "", "",
       "", 0},
      {"vanity without a key", "", false, "gaben", "", "",
       "для vanity-имени нужен API key — или используй «Вход через Steam» / SteamID64", "", "", "",
       0},
      {"vanity unknown", "", true, " gaben ", R"({"response":{"success":42}})", "",
       "не удалось распознать аккаунт «gaben»", "", "", "", 1},
      {"vanity address with a typed key", std::string(kKey), false,
       "https://steamcommunity.com/id/gaben/", found,
       R"({"response":{"players":[{"personaname":"Gabe","avatarfull":"g.jpg"}]}})", "",
       "76561198000000001", "Gabe", "g.jpg", 2},
      {"no player falls back to XML", "", true, "gaben", found, R"({"response":{"players":[]}})",
       "", "76561198000000001", "From XML", "x.jpg", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed even after rows with storedKey false: AddAccount saves a typed key itself, and the
    // next row would find it.
    ASSERT_TRUE(vault->Delete("steam", "*"));
    if (c.storedKey) StoreKey();
    resolveAnswer = c.resolve;
    summaryAnswer = c.summary;
    apiRequests = 0;
    Result<AccountInfo> got =
        provider().AddAccount(ctx, {.SteamKey = c.typedKey, .SteamRef = c.ref}, *vault);
    EXPECT_EQ(apiRequests.load(), c.wantAPIRequests);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->ExternalID, c.wantID);
    EXPECT_EQ(got->DisplayName, c.wantName);
    EXPECT_EQ(got->AvatarURL, c.wantAvatar);
  }
  // Both hold what the last row sent: the bare vanity name and the stored key.
  EXPECT_EQ(vanity, "gaben");
  EXPECT_EQ(seenKey, kKey);
}

// The default resolveAnswer knows no name, so the account is refused, yet the new key stays in the
// vault in place of "OLDKEY". "  NEWKEY \n" is trimmed both for storing and for the request.
TEST_F(SteamTest, TypedKeyReplacesTheStoredOneEvenWhenResolvingFails) {
  Store("steam", "*", {{"apiKey", "OLDKEY"}});
  Result<AccountInfo> got =
      provider().AddAccount(ctx, {.SteamKey = "  NEWKEY \n", .SteamRef = "nobody"}, *vault);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "не удалось распознать аккаунт «nobody»");
  EXPECT_EQ(Vaulted("steam", "*"), nlohmann::json({{"apiKey", "NEWKEY"}}));
  EXPECT_EQ(seenKey, "NEWKEY");
}

// The XML has no name and this test stores no key for the API, so the id serves as the display
// name. The avatar has no such substitute and stays empty.
TEST_F(SteamTest, NameFallsBackToTheID) {
  profileXML = "<profile></profile>";
  Result<AccountInfo> got = provider().AddAccount(ctx, {.SteamRef = std::string(kSteamID)}, *vault);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->DisplayName, kSteamID);
  EXPECT_EQ(got->AvatarURL, "");
}

}  // namespace
}  // namespace velmorant::stores

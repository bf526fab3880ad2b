// The loopback Steam site against the real Steam provider and sign-in: what
// it serves must be what they read, or the end-to-end checks built on it
// test nothing.
#include "internal/stores/steam_fake.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/stores/provider_test_support.h"
#include "internal/stores/steam.h"

namespace velmorant::stores {
namespace {

// One fake site plays all three Steam hosts. `steam` must be declared before `provider`, which
// takes its address during construction.
class FakeSteamTest : public testsupport::ProviderTest {
 protected:
  // The sign-in ID is the second account's, so a sign-in that fell back to the default first
  // account would be noticed.
  FakeSteam steam{{{.id = "76561197960287930",
                    .persona = "Ада & Co",
                    .games = {{.appID = 620, .name = "Portal 2", .hoursForever = "1,204.5"},
                              {.appID = 70, .name = "Half-Life"}}},
                   {.id = "76561197960287931", .persona = "Boris"}},
                  "76561197960287931"};
  SteamProvider provider{hc, {steam.Base(), steam.Base(), steam.Base()}};
};

TEST_F(FakeSteamTest, TheProviderLinksAnAccountByIdAndReadsItsTitles) {
  // The fake serves no Web API routes, so the name can come only from the profile XML.
  Result<AccountInfo> who = provider.AddAccount(ctx, {.SteamRef = "76561197960287930"}, *vault);
  ASSERT_TRUE(who) << who.error().message();
  EXPECT_EQ(who->ExternalID, "76561197960287930");
  // The "&" travels as an entity, so this checks the escaping and the parsing together.
  EXPECT_EQ(who->DisplayName, "Ада & Co");

  Result<std::vector<OwnedTitle>> owned =
      provider.FetchOwned(ctx, Account("steam", "76561197960287930"), *vault);
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_EQ(owned->size(), 2u);
  EXPECT_EQ((*owned)[0].Title, "Portal 2");
  EXPECT_EQ((*owned)[0].SteamAppID, 620);
  // "1,204.5" hours: the comma is dropped and 1204.5 × 60 = 72270.
  EXPECT_EQ((*owned)[0].PlaytimeMin, 72270);
  EXPECT_EQ((*owned)[1].Title, "Half-Life");
  // This game has no hours, so its row lacks the field.
  EXPECT_EQ((*owned)[1].PlaytimeMin, 0);

  // An account the site does not hold has no games page.
  EXPECT_FALSE(provider.FetchOwned(ctx, Account("steam", "76561197960287999"), *vault));
}

TEST_F(FakeSteamTest, ABrowserFollowingTheSignInPageSignsInAsTheChosenAccount) {
  int visits = 0;
  Result<std::string> id = steamOpenIDLogin(ctx, hc,
                                            [&](const std::string& url) -> Status {
                                              ++visits;
                                              httplib::Client browser(steam.Base());
                                              // The sign-in page answers with a redirect;
                                              // following it is what delivers the assertion to the
                                              // return address.
                                              browser.set_follow_location(true);
                                              // The client already holds the host, so the base is
                                              // cut off and the path with its query remains.
                                              auto res =
                                                  browser.Get(url.substr(steam.Base().size()));
                                              if (!res || res->status != 200)
                                                return Fail(Error("the visit failed"));
                                              return Ok();
                                            },
                                            {.community = steam.Base()});
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "76561197960287931");
  // The sign-in must open its page exactly once.
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace velmorant::stores

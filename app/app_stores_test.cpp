#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

class AppStoresTest : public AppFixture {
 protected:
  AppStoresTest() {
    options.processes = procs;
    Remake();
  }
  std::shared_ptr<PrefixProcesses> procs = std::make_shared<PrefixProcesses>();
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& e : ctx->Events()) out.push_back(e.name);
    return out;
  }
};

// What the store operations answer without the database (their errors are in
// the table of every operation).
TEST_F(AppStoresTest, WithoutTheDatabase) {
  StartWithoutDatabase();
  EXPECT_EQ(*Call("ListStoreAccounts"), json());
  EXPECT_EQ(*Call("GetAggregatedLibrary"), json());
  EXPECT_EQ(*Call("GetStoreLoginInfo", {"gog"}),
            json({{"store", "gog"}, {"url", ""}, {"hint", ""}, {"interactive", false}}));
  ASSERT_TRUE(Call("RemoveStoreAccount", {"acct_x"}));
  EXPECT_TRUE(ctx->Events().empty());
}

TEST_F(AppStoresTest, AccountsAndLibrary) {
  Start();
  auto& db = *app->services()->db;
  domain::StoreAccount a{.ID = "acct_1", .Store = "gog", .ExternalID = "48", .DisplayName = "Ann"};
  ASSERT_TRUE(db.UpsertStoreAccount(a));

  auto list = Call("ListStoreAccounts");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "acct_1");
  EXPECT_EQ((*list)[0]["enabled"], false);

  ASSERT_TRUE(Call("SetStoreAccountEnabled", {"acct_1", true}));
  EXPECT_TRUE(db.GetStoreAccount("acct_1")->Enabled);

  EXPECT_EQ(ErrOf("AddStoreAccount", {"itch", "", "", ""}), "неизвестный магазин \"itch\"");
  EXPECT_EQ(*Call("GetAggregatedLibrary"), json::array());

  ASSERT_TRUE(Call("RemoveStoreAccount", {"acct_1"}));
  ASSERT_TRUE(Call("RemoveStoreAccount", {"acct_unknown"}));
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"stores:library-changed", "stores:library-changed"}));
  EXPECT_EQ(*Call("ListStoreAccounts"), json::array());
}

// The desktop's opener fails (xdg-open ends with an error, or there is none):
// the sign-in fails at once with its error instead of waiting for a browser.
TEST_F(AppStoresTest, SteamSignInFailsAtOnceWhenNoBrowserOpens) {
  Start();
  launcher->FailNext("uri", Error("xdg-open: no method available for opening the address"));
  EXPECT_EQ(ErrOf("AddSteamAccountViaLogin"),
            "xdg-open: no method available for opening the address");
  ASSERT_EQ(launcher->Calls().size(), 1u);
  EXPECT_TRUE(launcher->Calls()[0].starts_with("uri https://steamcommunity.com/openid/login?"))
      << launcher->Calls()[0];
}

TEST_F(AppStoresTest, StoreClients) {
  Start();
  m.RegString(platform::Hive::ClassesRoot, "origin\\shell\\open\\command", "",
              R"("C:\Origin\Origin.exe" "%1")");
  auto clients = Call("GetStoreClients");
  ASSERT_TRUE(clients);
  ASSERT_EQ(clients->size(), 4u);
  EXPECT_EQ((*clients)[3]["exePath"], R"(C:\Origin\Origin.exe)");

  // No Steam client in the prefix: its open address still goes to the
  // opener (a native client may take it). The EA client is the prefix's: the
  // program is missing, so its scheme address goes to Wine's "start" there.
  ASSERT_TRUE(Call("OpenStoreClient", {"steam"}));
  ASSERT_TRUE(Call("OpenStoreClient", {"ea"}));
  ASSERT_TRUE(Call("OpenStoreClient", {"itch"}));
  ASSERT_TRUE(Call("OpenStoreLoginPage", {"steam"}));
  EXPECT_EQ(launcher->Calls(), (std::vector<std::string>{"uri steam://open/main"}));
  EXPECT_EQ(procs->StartedInPrefix(),
            (std::vector<std::vector<std::string>>{{"start", "origin://"}}));

  // A client that cannot start is a failure, not a client opened.
  procs->FailPrefixStarts(0xC0000135);
  EXPECT_EQ(ErrOf("OpenStoreClient", {"ea"}), "Wine не смог запустить origin:// (код c0000135)");
}

}  // namespace
}  // namespace velmorant::app

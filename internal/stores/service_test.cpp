/*
 * Runs the store service against a real database and vault, with scripted providers in place of
 * the network. Most tests write games and accounts as rows, script what a fetch gives, sync, and
 * then compare the stored rows, the links and the exact events. Where timing matters, a held fetch
 * keeps a sync in flight, and WaitFetches, SyncsWaiting and Events::WaitFor bring the threads to a
 * known point without sleeping. The clock moves only through Advance, so a test that expects
 * unreported titles to be dropped must advance it between syncs.
 */
#include <thread>

#include "internal/stores/service_fixture.h"
#include "internal/stores/toolbox.h"

namespace velmorant::stores {
namespace {

using json = nlohmann::json;

// Covers the order in which a link is chosen: the Steam app id first, then the normalized name,
// and in both cases only among installed games.
TEST_F(StoreServiceTest, SyncLinksOwnedTitlesToInstalledGames) {
  const std::string pines = game("Hollow Pines", 100, "C:\\Games\\Pines");
  const std::string rust = game("Rust Bucket", 0, "C:\\Games\\Rust", "gog");
  game("Quiet Lake", 300);  // owned but not installed
  game("ECHO DRIFT", 0, "C:\\Games\\Echo1");
  const std::string echo = game("Echo Drift", 0, "C:\\Games\\Echo2");  // later in name order
  game("!!!", 0, "C:\\Games\\Marks");                                  // a name without tokens
  const std::string acct = account("gog", "48");
  // "1" links by app id 100 although its title matches nothing. "3" finds its game by id 300, but
  // that game has no installation, so neither way links it. "5" has an id no game carries and
  // falls back to its name. "6" has an empty name key and must not meet the equally empty key of
  // "!!!".
  gog->SetTitles("48", {
                           {.StoreAppID = "1", .Title = "Anything", .SteamAppID = 100},
                           {.StoreAppID = "2", .Title = "rust bucket™"},
                           {.StoreAppID = "3", .Title = "Quiet Lake", .SteamAppID = 300},
                           {.StoreAppID = "4", .Title = "Echo Drift"},
                           {.StoreAppID = "5", .Title = "Rust Bucket", .SteamAppID = 999},
                           {.StoreAppID = "6", .Title = "???"},
                           {.StoreAppID = "6", .Title = "???"},  // reported twice
                       });

  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  // "2" and "5" share one game: a game may be claimed by several titles of an account.
  EXPECT_EQ(links(acct),
            (std::map<std::string, std::string>{
                {"1", pines}, {"2", rust}, {"3", ""}, {"4", echo}, {"5", rust}, {"6", ""}}));
  // The count is the number of titles the provider reported, 7, although the repeated "6" gives
  // the same OwnedTitleID and so only six rows exist. A direct SyncAccount sends no
  // "stores:library-changed"; that is left to AddAccount's task and to SyncAll.
  EXPECT_EQ(events.List(), (std::vector<std::pair<std::string, json>>{
                               {"stores:sync-start", {{"accountId", acct}}},
                               {"stores:account-done", {{"accountId", acct}, {"count", 7}}}}));
  auto a = db->GetStoreAccount(acct);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->LastSyncAt, clock.NowUnix());
  EXPECT_EQ(a->LastSyncError, "");
  EXPECT_EQ(owned(acct)[0].ID, OwnedTitleID(acct, "1"));
}

TEST_F(StoreServiceTest, ResyncKeepsFirstSeenAndUnlinksGamesWithoutInstallations) {
  const std::string pines = game("Hollow Pines");
  // Installed separately from game() because the installation's id is needed to delete it later.
  const std::string inst = install(pines, "C:\\Games\\Pines", "steam");
  const std::string acct = account("gog", "48");
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"},
                        {.StoreAppID = "2", .Title = "Gone Soon"}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  const int64_t first = clock.NowUnix();
  ASSERT_EQ(links(acct)["1"], pines);

  // Needed for the drop of "2": a sync deletes rows last seen before its own start. Here "2" was
  // seen at 1'700'000'000 and the second sync starts at 1'700'086'400; within the same second it
  // would not count as older.
  clock.Advance(std::chrono::hours(24));
  Status deleted = db->DeleteInstallation(inst);
  ASSERT_TRUE(deleted) << deleted.error().message();
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines (Remaster)", .PlaytimeMin = 5}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));

  std::vector<domain::OwnedTitle> titles = owned(acct);
  ASSERT_EQ(titles.size(), 1u);  // "2" was not reported again
  EXPECT_EQ(titles[0].Title, "Hollow Pines (Remaster)");
  EXPECT_EQ(titles[0].PlaytimeMin, 5);
  // SyncAccount sets neither date in the row it passes on, so the database has to keep the first
  // and renew the second.
  EXPECT_EQ(titles[0].FirstSeenAt, first);
  EXPECT_EQ(titles[0].LastSeenAt, clock.NowUnix());
  // The relink also writes an empty candidate when it differs from the stored link, which is how a
  // stale link is cleared.
  EXPECT_EQ(titles[0].GameID, "");  // its game lost its only installation

  clock.Advance(std::chrono::hours(1));
  // An empty list from a successful fetch is a real answer and removes the remaining title, unlike
  // a failed fetch, which leaves the titles alone.
  gog->SetTitles("48", {});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  EXPECT_TRUE(owned(acct).empty());
  EXPECT_EQ(events.List().back().second, json({{"accountId", acct}, {"count", 0}}));
}

// The error path returns before the write transaction, so it touches the account's sync status and
// nothing else.
TEST_F(StoreServiceTest, FailedFetchChangesNothingButTheStatus) {
  const std::string pines = game("Hollow Pines", 0, "C:\\Games\\Pines");
  const std::string acct = account("gog", "48");
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  const std::vector<domain::OwnedTitle> before = owned(acct);

  clock.Advance(std::chrono::hours(1));
  const int64_t started = clock.NowUnix();
  gog->SetFetchError("48", "http 500: upstream down");
  // Drops the first sync's events, so the last one checked below can only come from the failing
  // sync.
  events.Clear();
  Status st = svc->SyncAccount(Context::Background(), acct);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "http 500: upstream down");
  EXPECT_EQ(owned(acct), before);
  auto a = db->GetStoreAccount(acct);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->LastSyncAt, started);
  EXPECT_EQ(a->LastSyncError, "http 500: upstream down");
  EXPECT_EQ(
      events.List().back(),
      (std::pair<std::string, json>{"stores:account-done",
                                    {{"accountId", acct}, {"error", "http 500: upstream down"}}}));

  clock.Advance(std::chrono::hours(1));
  // Setting titles must also lift the error scripted for this external id, or the next sync would
  // fail again.
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  a = db->GetStoreAccount(acct);
  // A successful sync stores an empty error text, which wipes the one left by the failure.
  EXPECT_EQ(a->LastSyncError, "");
  EXPECT_EQ(a->LastSyncAt, clock.NowUnix());
}

// Each refusal comes before "stores:sync-start", which is why no event and no sync date may
// appear. The cases also show that the turn is given back on early returns: if the "ea" sync kept
// it, the next SyncAccount would wait forever, since the background context never ends.
TEST_F(StoreServiceTest, RefusalsWriteNothing) {
  const std::string ea = account("ea", "p1");  // no provider for "ea" here
  // Reduces the account result to a Status so that all cases share one call type.
  auto added = [&](std::string_view store) -> Status {
    auto r = svc->AddAccount(Context::Background(), store, {});
    if (!r) return Fail(r.error());
    return Ok();
  };
  struct {
    std::function<Status()> call;
    std::string want;
  } cases[] = {
      {[&] { return added("itch\n"); }, "неизвестный магазин \"itch\\n\""},
      {[&] { return svc->SyncAccount(Context::Background(), ea); }, "нет провайдера для \"ea\""},
      {[&] { return svc->SyncAccount(Context::Background(), "acct_missing"); }, "not found"},
      {[&] { return added("gog"); }, "sign-in refused"},
  };
  for (const auto& c : cases) {
    Status st = c.call();
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
  }
  EXPECT_TRUE(events.List().empty());
  auto a = db->GetStoreAccount(ea);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->LastSyncAt, 0);
}

// Both sign-ins give external id "48", hence the same AccountID, and the second one updates the
// first row instead of adding another.
TEST_F(StoreServiceTest, RelinkKeepsTheFirstDateAndEnablesAgain) {
  gog->SetAccount("code-1", {.ExternalID = "48", .DisplayName = "Ann", .AvatarURL = "a1"});
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  auto first = svc->AddAccount(Context::Background(), "gog", {.AuthCode = "code-1"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->ID, AccountID("gog", "48"));
  // The event is sent after SyncAccount has returned, so the titles are committed and can be read.
  events.WaitFor("stores:library-changed");  // the background sync is over
  EXPECT_EQ(owned(first->ID).size(), 1u);

  ASSERT_TRUE(db->SetStoreAccountEnabled(first->ID, false));
  clock.Advance(std::chrono::hours(48));
  gog->SetAccount("code-2", {.ExternalID = "48", .DisplayName = "Ann B", .AvatarURL = "a2"});
  auto again = svc->AddAccount(Context::Background(), "gog", {.AuthCode = "code-2"});
  ASSERT_TRUE(again);
  // The list was not cleared, so the first sync's event still counts; waiting for one would return
  // before the second sync is over.
  events.WaitFor("stores:library-changed", 2);

  auto rows = db->ListStoreAccounts();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The second sign-in passes a date 48 hours later, and the row must keep the earlier one.
  EXPECT_EQ((*rows)[0].AddedAt, first->AddedAt);
  EXPECT_EQ((*rows)[0].DisplayName, "Ann B");
  EXPECT_EQ((*rows)[0].AvatarURL, "a2");
  EXPECT_TRUE((*rows)[0].Enabled);
}

// The two accounts belong to the same store but have different ids, which shows that the turn is
// one for the whole service and not one per account.
TEST_F(StoreServiceTest, OneSyncAtATimeWithoutHoldingTheDatabase) {
  game("Hollow Pines", 0, "C:\\Games\\Pines");
  const std::string a1 = account("gog", "48");
  const std::string a2 = account("gog", "49");
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  gog->SetTitles("49", {{.StoreAppID = "2", .Title = "Hollow Pines"}});
  gog->Hold();
  std::jthread first([&] { EXPECT_TRUE(svc->SyncAccount(Context::Background(), a1)); });
  // Makes sure the first sync owns the turn before the second thread starts; otherwise either
  // could get it.
  gog->WaitFetches(1);
  std::jthread second([&] { EXPECT_TRUE(svc->SyncAccount(Context::Background(), a2)); });
  while (svc->SyncsWaiting() < 1) std::this_thread::yield();

  // While a fetch is on the network, the other operations go on.
  EXPECT_EQ(gog->Fetches(), 1);
  // These calls would hang here if a sync kept a transaction open, or if they needed the turn,
  // while its fetch is held.
  EXPECT_TRUE(svc->GetAggregatedLibrary());
  EXPECT_TRUE(svc->LoginInfo("gog").interactive);
  const std::string a3 = account("gog", "50");
  EXPECT_TRUE(svc->RemoveAccount(a3));

  // Must come before the joins: the background context never ends, so nothing else would free the
  // held fetch.
  gog->Release();
  first.join();
  second.join();
  // Would be 2 if the second sync had reached the provider while the first was still fetching.
  EXPECT_EQ(gog->MaxConcurrent(), 1);
  EXPECT_EQ(owned(a1).size(), 1u);
  EXPECT_EQ(owned(a2).size(), 1u);
}

// Two syncs are cut short in different places: one inside its fetch, the other while waiting for
// its turn.
TEST_F(StoreServiceTest, ShutDownDuringASync) {
  gog->SetAccount("code-1", {.ExternalID = "48", .DisplayName = "Ann"});
  const std::string acct = account("gog", "48");
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), acct));
  const std::vector<domain::OwnedTitle> before = owned(acct);
  const auto statusBefore = db->GetStoreAccount(acct);

  gog->SetTitles("48", {});
  gog->Hold();
  ASSERT_TRUE(svc->AddAccount(Context::Background(), "gog", {.AuthCode = "code-1"}));
  // Fetches are counted in total and the sync above made the first, so the background one is
  // number 2.
  gog->WaitFetches(2);  // the background sync is on the network
  // A sync the user asked for waits for its turn under the application's context.
  auto [appCtx, cancel] = Context::Background().WithCancel();
  std::jthread waiter([&, c = appCtx] {
    Status st = svc->SyncAccount(c, acct);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrCanceled));
  });
  while (svc->SyncsWaiting() < 1) std::this_thread::yield();

  // Cancelled before Stop on purpose. Stop frees the turn, and a waiter with a live context would
  // then start a fetch that is still held, so the join would hang. If the cancelled waiter does
  // get the freed turn, its fetch fails and the check after FetchOwned still returns the context's
  // error.
  cancel->request_stop();
  svc->Stop();  // returns once the background sync gave up
  waiter.join();
  EXPECT_EQ(owned(acct), before);
  // A cut-short sync returns before the status is stored, so the cancellation never shows up as
  // the account's last sync error.
  EXPECT_EQ(db->GetStoreAccount(acct)->LastSyncError, statusBefore->LastSyncError);
  EXPECT_EQ(db->GetStoreAccount(acct)->LastSyncAt, statusBefore->LastSyncAt);
}

// One account's failure must not stop the others, and a disabled account is passed over without an
// event.
TEST_F(StoreServiceTest, SyncAllVisitsEnabledAccounts) {
  const std::string on = account("gog", "48", "Ann");
  const std::string off = account("gog", "49", "Bob", false);
  const std::string bad = account("steam", "7656", "Cid");
  steam->SetFetchError("7656", "steam down");
  svc->SyncAll(Context::Background());
  // Names are enough: a failed sync also ends with "stores:account-done", so the sequence is the
  // same whichever enabled account goes first. The last two come once for the whole run.
  EXPECT_EQ(events.Names(),
            (std::vector<std::string>{"stores:sync-start", "stores:account-done",
                                      "stores:sync-start", "stores:account-done",
                                      "stores:sync-done", "stores:library-changed"}));
  EXPECT_EQ(db->GetStoreAccount(off)->LastSyncAt, 0);
  EXPECT_EQ(db->GetStoreAccount(bad)->LastSyncError, "steam down");
  EXPECT_NE(db->GetStoreAccount(on)->LastSyncAt, 0);
}

// Credentials are kept per store and external id, so removing "48" must leave the entry of "49" in
// place.
TEST_F(StoreServiceTest, RemovingAnAccountDeletesItsCredentials) {
  const std::string gogAcct = account("gog", "48");
  const std::string other = account("gog", "49");
  ASSERT_TRUE(saveTokens(*vault, "gog", "48", {.AccessToken = "a", .RefreshToken = "r"}));
  ASSERT_TRUE(saveTokens(*vault, "gog", "49", {.AccessToken = "b"}));
  gog->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
  ASSERT_TRUE(svc->SyncAccount(Context::Background(), gogAcct));

  ASSERT_TRUE(svc->RemoveAccount(gogAcct));
  EXPECT_TRUE(Is(vault->Get("gog", "48").error(), secrets::ErrSecretNotFound));
  EXPECT_TRUE(vault->Get("gog", "49"));
  EXPECT_TRUE(owned(gogAcct).empty());
  // Removing an account that has no row succeeds, so a repeated removal does no harm.
  EXPECT_TRUE(svc->RemoveAccount("acct_unknown"));

  // Steam's one Web API key is the user's setting: it stays when the Steam
  // accounts go, the last one included, and serves the next account added.
  const std::string s1 = account("steam", "76561198000000001");
  const std::string s2 = account("steam", "76561198000000002");
  ASSERT_TRUE(svc->SetSteamKey("  KEY  "));
  // The key is trimmed before it is saved, and the empty token fields are left out of the stored
  // JSON.
  EXPECT_EQ(vault->Get("steam", "*").value_or(""), R"({"apiKey":"KEY"})");
  ASSERT_TRUE(svc->RemoveAccount(s1));
  EXPECT_TRUE(vault->Get("steam", "*"));
  ASSERT_TRUE(svc->RemoveAccount(s2));
  // For "steam", RemoveAccount returns before it reaches the vault, so the entry under "*" is the
  // same after the last account has gone.
  EXPECT_EQ(vault->Get("steam", "*").value_or(""), R"({"apiKey":"KEY"})");
  EXPECT_FALSE(db->GetStoreAccount(s2));
}

TEST_F(StoreServiceTest, SteamKeyAndLoginInfo) {
  ASSERT_TRUE(svc->SetSteamKey("K1"));
  // Blank input trims to an empty key, which deletes the entry. "K1" is stored first so that there
  // is something to delete.
  ASSERT_TRUE(svc->SetSteamKey(" \t"));
  EXPECT_TRUE(Is(vault->Get("steam", "*").error(), secrets::ErrSecretNotFound));

  EXPECT_EQ(json(svc->LoginInfo("gog")), json({{"store", "gog"},
                                               {"url", "https://login.gog.test/"},
                                               {"hint", "hint"},
                                               {"interactive", true}}));
  // An unknown store is no error: its name comes back with an empty page, and interactive is false
  // because it follows from the url being empty.
  EXPECT_EQ(json(svc->LoginInfo("itch")),
            json({{"store", "itch"}, {"url", ""}, {"hint", ""}, {"interactive", false}}));
}

}  // namespace
}  // namespace velmorant::stores

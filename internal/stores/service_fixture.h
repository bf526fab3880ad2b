// The store service over a real database file and vault in a test machine,
// with scripted providers for "gog" and "steam" and a recorder of its events.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/platform/fs/fs.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/provider_fake.h"
#include "internal/stores/service.h"
#include "internal/testing/test_machine.h"
#include "internal/util/ids.h"

namespace velmorant::stores {

// Holds the service's events in the order they arrive. A background sync adds from its own thread
// while the test reads, so each access to the list takes mu_.
class Events {
 public:
  void Add(std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    list_.emplace_back(std::string(name), payload);
    // Waiters may look for different names and counts, so all of them wake and check again.
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, nlohmann::json>> List() const {
    std::lock_guard lock(mu_);
    return list_;
  }
  // Takes no lock itself: List already locks mu_, which is not recursive, and hands back a copy.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [n, p] : List()) out.push_back(n);
    return out;
  }
  // Blocks until `n` events named `name` have come.
  void WaitFor(const std::string& name, int n = 1) {
    // Counts everything since the last Clear, including events that came before the call. After
    // one "stores:library-changed", n = 1 returns at once and n = 2 waits for the next. There is
    // no time limit.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return std::count_if(list_.begin(), list_.end(), [&](auto& e) { return e.first == name; }) >=
             n;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    list_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> list_;
};

class StoreServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders must exist before the database and the vault are opened in them.
    m.Dir("C:\\db").Dir("C:\\data");
    auto st = sqlite::Store::Open(m.Host("C:\\db\\velmorant.db"), clock);
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
    vault = secrets::Vault::Open("C:\\data",
                                 std::make_shared<secrets::UserProtector>("C:\\keys\\secrets.key"));
    auto g = std::make_unique<FakeProvider>("gog");
    auto s = std::make_unique<FakeProvider>("steam");
    // The service takes ownership of both fakes below; these plain pointers stay valid only as
    // long as svc keeps its providers.
    gog = g.get();
    steam = s.get();
    std::vector<std::unique_ptr<Provider>> provs;
    provs.push_back(std::move(g));
    provs.push_back(std::move(s));
    // Store and service share one clock, so row dates and sync dates can be compared exactly. No
    // steamSignIn is given, so AddSteamViaOpenID fails in this fixture.
    svc = std::make_shared<Service>(Service::Deps{
        .db = db.get(),
        .vault = vault.get(),
        .emit = [this](std::string_view n, const nlohmann::json& p) { events.Add(n, p); },
        .providers = std::move(provs),
        .clock = &clock});
  }
  void TearDown() override {
    // Held fetches are let go first, then Stop waits for the background syncs, so none of them
    // still uses the database, the vault or the event list when the members go.
    gog->Release();
    steam->Release();
    svc->Stop();
  }

  // A game; `installedAt` (a folder made on drive C:) gives it an
  // installation of `source` with `sourceAppID`; "" gives none.
  std::string game(const std::string& name, int64_t steamAppID = 0,
                   const std::string& installedAt = "", const std::string& source = "steam",
                   const std::string& sourceAppID = "") {
    // The id comes from the exact name: the same name updates the same game, while "Echo Drift"
    // and "ECHO DRIFT" are two games.
    domain::Game g{.ID = "game_" + util::SHA1Hex(name).substr(0, 16),
                   .Name = name,
                   .Slug = util::SHA1Hex(name).substr(0, 12),
                   .SteamAppID = steamAppID};
    EXPECT_TRUE(db->UpsertGame(g));
    if (!installedAt.empty()) install(g.ID, installedAt, source, sourceAppID);
    return g.ID;
  }
  std::string install(const std::string& gameID, const std::string& root, const std::string& source,
                      const std::string& sourceAppID = "") {
    // The folder is really made, because the library view probes installations on disk.
    m.Dir(root);
    domain::Installation i{.ID = "inst_" + util::SHA1Hex(gameID + root).substr(0, 16),
                           .GameID = gameID,
                           .Source = source,
                           .SourceAppID = sourceAppID,
                           .RootPath = root};
    EXPECT_TRUE(db->UpsertInstallation(i));
    return i.ID;
  }
  // An account row written directly (no provider sign-in, no background sync).
  std::string account(const std::string& store, const std::string& ext,
                      const std::string& name = "", bool enabled = true) {
    // Uses the service's own AccountID, so a later AddAccount for the same store and external id
    // meets this very row.
    domain::StoreAccount a{.ID = AccountID(store, ext),
                           .Store = store,
                           .ExternalID = ext,
                           .DisplayName = name.empty() ? ext : name,
                           .Enabled = enabled};
    EXPECT_TRUE(db->UpsertStoreAccount(a));
    return a.ID;
  }
  std::vector<domain::OwnedTitle> owned(const std::string& accountID) {
    auto list = db->ListOwnedTitles(accountID);
    EXPECT_TRUE(list) << list.error().message();
    return list.value_or(std::vector<domain::OwnedTitle>{});
  }
  // Store app id -> linked game id of the account's titles.
  std::map<std::string, std::string> links(const std::string& accountID) {
    // A title without a link maps to "".
    std::map<std::string, std::string> out;
    for (const auto& t : owned(accountID)) out[t.StoreAppID] = t.GameID;
    return out;
  }

  testing::TestMachine m;
  FakeClock clock{1'700'000'000};
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<secrets::Vault> vault;
  Events events;
  FakeProvider* gog = nullptr;
  FakeProvider* steam = nullptr;
  // Declared last, so destroyed first: the service holds plain pointers to the clock, database and
  // vault, and its emit callback writes to events.
  std::shared_ptr<Service> svc;
};

}  // namespace velmorant::stores

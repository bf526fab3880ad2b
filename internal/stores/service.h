// Package stores: the user's store accounts (Steam, GOG, Epic, EA), the sync
// of the titles each account owns into the database, the links from owned
// titles to the games on this computer, the aggregated store library and the
// detection of the stores' desktop clients.
//
//   auto svc = std::make_shared<stores::Service>(stores::Service::Deps{
//       .db = db, .vault = vault, .emit = emit, .providers = stores::DefaultProviders(hc)});
//   Result<domain::StoreAccount> acct = svc->AddAccount(ctx, "gog", {.AuthCode = pasted});
//   Status st = svc->SyncAccount(ctx, acct->ID);   // "stores:sync-start" ... "stores:account-done"
//   Result<std::vector<domain::LibraryCard>> cards = svc->GetAggregatedLibrary();
//   svc->Stop();   // before the database closes
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/stores/provider.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Store;
class Ops;
}  // namespace velmorant::sqlite
namespace velmorant::util {
class TaskGroup;
}
namespace velmorant::http {
class Client;
}

namespace velmorant::stores {

// The event callback: event name and payload (null for none).
using EmitFunc = std::function<void(std::string_view name, const nlohmann::json& payload)>;
// Opens an address in the user's browser.
using OpenFunc = std::function<Status(const std::string& address)>;
// The browser sign-in with Steam: calls `open` once with the sign-in page and
// gives the SteamID64 that the sign-in returned.
using SteamSignInFunc = std::function<Result<std::string>(const Context&, const OpenFunc& open)>;

// What the front end needs to offer a store's sign-in.
struct LoginInfo {
  std::string store;
  std::string url;           // may be empty
  std::string hint;          // may be empty
  bool interactive = false;  // url is not empty
};
// {"store", "url", "hint", "interactive"}
void to_json(nlohmann::json& j, const LoginInfo& v);

// "acct_" + the first 16 hex digits of SHA-1("<store>|<external id>").
std::string AccountID(std::string_view store, std::string_view externalID);
// "own_" + the first 16 hex digits of SHA-1("<account id>|<store app id>").
std::string OwnedTitleID(std::string_view accountID, std::string_view storeAppID);

// Whether an owned title counts as installed among a game's installations:
// one of the store's kind is on disk and, when both ids are known, carries
// the title's store app id (Epic titles and installations use different ids,
// so for Epic being on disk is enough). As blocking as `exists`.
bool installedForStore(const std::vector<domain::Installation>& insts, std::string_view store,
                       std::string_view storeAppID, const domain::PathExistsFn& exists);

class Service {
 public:
  struct Deps {
    sqlite::Store* db = nullptr;      // outlives the service
    secrets::Vault* vault = nullptr;  // outlives the service
    EmitFunc emit;                    // may be empty: nothing is reported
    // The HTTP client the providers were built over; kept alive with them.
    std::shared_ptr<const http::Client> client;
    std::vector<std::unique_ptr<Provider>> providers;  // one per store kind
    SteamSignInFunc steamSignIn;   // empty: the Steam browser sign-in is unavailable
    const Clock* clock = nullptr;  // the system clock when null
  };
  explicit Service(Deps deps);
  ~Service();

  // The sign-in page of the store's provider; an unknown kind is echoed with
  // an empty page. Never fails, never blocks.
  stores::LoginInfo LoginInfo(std::string_view store) const;

  // Signs in through the store's provider (blocking on it, under `ctx`),
  // stores or refreshes the account row (a re-link keeps its id and first
  // date and enables it again) and starts its first sync in the background
  // (then "stores:library-changed"). Fails with "неизвестный магазин \"x\"",
  // the provider's error or the database's.
  Result<domain::StoreAccount> AddAccount(const Context& ctx, std::string_view store,
                                          const AddAccountInput& in);

  // Saves the trimmed Steam Web API key in the vault; an empty key deletes it.
  Status SetSteamKey(std::string_view key);

  // The Steam browser sign-in, then AddAccount("steam", {SteamRef = id}).
  Result<domain::StoreAccount> AddSteamViaOpenID(const Context& ctx, const OpenFunc& open);

  // Fetches the account's titles and writes them (see the .cpp). One sync
  // runs at a time: a second caller waits for its turn, and gives up with the
  // context's error when `ctx` ends first. Fails with sqlite::ErrNotFound
  // for an unknown account, "нет провайдера для \"x\"", the provider's error
  // (also kept as the account's last sync error) or the context's error (a
  // sync cut short writes nothing). Blocks on the network.
  Status SyncAccount(const Context& ctx, std::string_view accountID);

  // Syncs every enabled account in turn, then "stores:sync-done" and
  // "stores:library-changed"; nothing at all when the list cannot be read.
  void SyncAll(const Context& ctx);

  // Deletes the account's row (its owned titles go with it) and its own
  // tokens in the vault; Steam's shared Web API key stays. Gives the
  // database's error; a vault error is logged.
  Status RemoveAccount(std::string_view accountID);

  // One card per local game that is installed or owned, one per group of
  // owned titles that no local game claims; installed cards first, then by
  // name (bytes). Reads the database and probes the installations on disk;
  // fails only with the games query's error.
  Result<std::vector<domain::LibraryCard>> GetAggregatedLibrary() const;

  // Relinks the account's owned titles to the installed local games.
  Status mergeAccount(const sqlite::Ops& db, std::string_view accountID) const;

  // Cancels the background syncs and waits for them; later ones do not start.
  void Stop();

  // How many syncs wait for their turn now (for tests and diagnostics).
  int SyncsWaiting() const;

 private:
  void emitEv(std::string_view name, const nlohmann::json& payload) const;
  Provider* provider(std::string_view store) const;
  // Waits for the one sync turn; false when `ctx` ended first.
  bool takeTurn(const Context& ctx);
  void giveTurn();

  sqlite::Store* db_;
  secrets::Vault* vault_;
  EmitFunc emit_;
  std::shared_ptr<const http::Client> hc_;  // outlives the providers below
  std::map<std::string, std::unique_ptr<Provider>, std::less<>> provs_;
  SteamSignInFunc steamSignIn_;
  const Clock* clock_;
  std::unique_ptr<util::TaskGroup> tasks_;  // the syncs AddAccount starts

  mutable std::mutex turnMu_;
  std::condition_variable_any turnCv_;
  bool syncing_ = false;
  int waiting_ = 0;
};

}  // namespace velmorant::stores

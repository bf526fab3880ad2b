// The store service: accounts, the sync of one account or of all, and the
// relink of owned titles to local games.
//
// A sync has three phases. It first waits for the one sync turn (so two
// syncs never interleave their writes, and a waiter gives up when its
// context ends, e.g. at shut-down). It then asks the provider for the titles,
// holding nothing but the turn: the database and the other operations stay
// free during the network traffic. Last, one transaction writes the titles,
// drops those the fetch did not report, relinks the account and stores the
// sync status. A fetch that fails, and a sync cut short by its context,
// leave the owned titles and their links as they were.
#include "internal/stores/service.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/logging/log.h"
#include "internal/match/normalize.h"
#include "internal/platform/http/http.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/toolbox.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::stores {

void to_json(nlohmann::json& j, const LoginInfo& v) {
  j = nlohmann::json{
      {"store", v.store}, {"url", v.url}, {"hint", v.hint}, {"interactive", v.interactive}};
}

std::string AccountID(std::string_view store, std::string_view externalID) {
  return "acct_" + util::SHA1Hex(std::string(store) + "|" + std::string(externalID)).substr(0, 16);
}

std::string OwnedTitleID(std::string_view accountID, std::string_view storeAppID) {
  return "own_" +
         util::SHA1Hex(std::string(accountID) + "|" + std::string(storeAppID)).substr(0, 16);
}

Service::Service(Deps deps)
    : db_(deps.db),
      vault_(deps.vault),
      emit_(std::move(deps.emit)),
      hc_(std::move(deps.client)),
      steamSignIn_(std::move(deps.steamSignIn)),
      clock_(deps.clock ? deps.clock : &SystemClock()),
      tasks_(std::make_unique<util::TaskGroup>(clock_)) {
  for (auto& p : deps.providers) {
    std::string kind = p->Store();
    provs_[kind] = std::move(p);
  }
}

Service::~Service() { Stop(); }

void Service::Stop() { tasks_->Stop(); }

void Service::emitEv(std::string_view name, const nlohmann::json& payload) const {
  if (emit_) emit_(name, payload);
}

Provider* Service::provider(std::string_view store) const {
  auto it = provs_.find(store);
  return it == provs_.end() ? nullptr : it->second.get();
}

stores::LoginInfo Service::LoginInfo(std::string_view store) const {
  stores::LoginInfo info{.store = std::string(store)};
  if (Provider* p = provider(store)) {
    LoginPage page = p->LoginURL();
    info.url = std::move(page.url);
    info.hint = std::move(page.hint);
    info.interactive = !info.url.empty();
  }
  return info;
}

Result<domain::StoreAccount> Service::AddAccount(const Context& ctx, std::string_view store,
                                                 const AddAccountInput& in) {
  Provider* p = provider(store);
  if (!p) return Fail(Errorf("неизвестный магазин {}", strutil::Quote(store)));
  Result<AccountInfo> who = p->AddAccount(ctx, in, *vault_);
  if (!who) return Fail(who.error());

  domain::StoreAccount acct{
      .ID = AccountID(store, who->ExternalID),
      .Store = std::string(store),
      .ExternalID = who->ExternalID,
      .DisplayName = who->DisplayName,
      .AvatarURL = who->AvatarURL,
      .AddedAt = clock_->NowUnix(),
      .Enabled = true,
  };
  if (Status st = db_->UpsertStoreAccount(acct); !st) return Fail(st.error());

  // The first sync runs in the background; the service's own task group
  // cancels it at shut-down.
  (void)tasks_->Start([this, id = acct.ID](const Context& bg) {
    (void)SyncAccount(bg, id);  // kept as the account's status and sent as an event
    emitEv("stores:library-changed", nullptr);
  });
  return acct;
}

Status Service::SetSteamKey(std::string_view key) {
  const std::string trimmed = strutil::TrimSpace(key);
  if (trimmed.empty()) return vault_->Delete("steam", "*");
  return saveTokens(*vault_, "steam", "*", {.APIKey = trimmed});
}

Result<domain::StoreAccount> Service::AddSteamViaOpenID(const Context& ctx, const OpenFunc& open) {
  if (!steamSignIn_) return Fail(Error("Steam sign-in is not available"));
  Result<std::string> steamID = steamSignIn_(ctx, open);
  if (!steamID) return Fail(steamID.error());
  return AddAccount(ctx, "steam", {.SteamRef = *steamID});
}

bool Service::takeTurn(const Context& ctx) {
  std::unique_lock lock(turnMu_);
  ++waiting_;
  const bool got = turnCv_.wait(lock, ctx.stop(), [&] { return !syncing_; });
  --waiting_;
  if (got) syncing_ = true;
  return got;
}

void Service::giveTurn() {
  {
    std::lock_guard lock(turnMu_);
    syncing_ = false;
  }
  turnCv_.notify_one();
}

int Service::SyncsWaiting() const {
  std::lock_guard lock(turnMu_);
  return waiting_;
}

Status Service::SyncAccount(const Context& ctx, std::string_view accountID) {
  if (!takeTurn(ctx)) return Fail(Wrap(ctx.Err(), "sync"));
  struct Turn {
    Service* s;
    ~Turn() { s->giveTurn(); }
  } turn{this};

  Result<domain::StoreAccount> acct = db_->GetStoreAccount(accountID);
  if (!acct) return Fail(acct.error());
  Provider* p = provider(acct->Store);
  if (!p) return Fail(Errorf("нет провайдера для {}", strutil::Quote(acct->Store)));

  const int64_t started = clock_->NowUnix();
  emitEv("stores:sync-start", {{"accountId", acct->ID}});
  Result<std::vector<OwnedTitle>> titles = p->FetchOwned(ctx, *acct, *vault_);
  if (ctx.Done()) return Fail(Wrap(ctx.Err(), "sync"));  // shut-down: nothing is written
  if (!titles) {
    if (Status st = db_->SetAccountSyncStatus(acct->ID, started, titles.error().message()); !st) {
      logging::Warn("stores: sync status", {{"err", st.error()}});
    }
    emitEv("stores:account-done", {{"accountId", acct->ID}, {"error", titles.error().message()}});
    return Fail(titles.error());
  }

  Status written = db_->WithTx([&](sqlite::Tx& tx) -> Status {
    for (const OwnedTitle& t : *titles) {
      domain::OwnedTitle row{
          .ID = OwnedTitleID(acct->ID, t.StoreAppID),
          .AccountID = acct->ID,
          .Store = acct->Store,
          .StoreAppID = t.StoreAppID,
          .Title = t.Title,
          .SteamAppID = t.SteamAppID,
          .PlaytimeMin = t.PlaytimeMin,
          .IconURL = t.IconURL,
      };
      if (Status st = tx.UpsertOwnedTitle(row); !st) {
        logging::Warn("stores: upsert owned", {{"err", st.error()}});
      }
    }
    if (Status st = tx.DeleteOwnedTitlesOlderThan(acct->ID, started); !st) {
      logging::Warn("stores: delete unseen", {{"err", st.error()}});
    }
    (void)mergeAccount(tx, acct->ID);  // its failures are logged per title
    if (Status st = tx.SetAccountSyncStatus(acct->ID, clock_->NowUnix(), ""); !st) {
      logging::Warn("stores: sync status", {{"err", st.error()}});
    }
    return Ok();
  });
  if (!written) {
    logging::Warn("stores: sync write", {{"err", written.error()}});
    return Fail(written.error());
  }
  emitEv("stores:account-done",
         {{"accountId", acct->ID}, {"count", static_cast<int64_t>(titles->size())}});
  return Ok();
}

void Service::SyncAll(const Context& ctx) {
  Result<std::vector<domain::StoreAccount>> accounts = db_->ListStoreAccounts();
  if (!accounts) return;
  for (const domain::StoreAccount& a : *accounts) {
    if (ctx.Done()) return;                       // shut-down: the rest waits for the next start
    if (a.Enabled) (void)SyncAccount(ctx, a.ID);  // each result is kept on its account
  }
  emitEv("stores:sync-done", nullptr);
  emitEv("stores:library-changed", nullptr);
}

Status Service::RemoveAccount(std::string_view accountID) {
  Result<domain::StoreAccount> acct = db_->GetStoreAccount(accountID);
  Status st = db_->DeleteStoreAccount(accountID);
  if (!st || !acct) return st;
  // The account's own tokens go with it. Steam's accounts have none: the one
  // Web API key they share is the user's setting and stays, also when the
  // last Steam account goes.
  if (acct->Store == "steam") return Ok();
  if (Status v = vault_->Delete(acct->Store, acct->ExternalID); !v) {
    logging::Warn("stores: delete credentials", {{"store", acct->Store}, {"err", v.error()}});
  }
  return Ok();
}

Status Service::mergeAccount(const sqlite::Ops& db, std::string_view accountID) const {
  Result<std::vector<domain::OwnedTitle>> owned = db.ListOwnedTitles(accountID);
  if (!owned) return Fail(owned.error());
  Result<std::vector<domain::Game>> games = db.ListGames();
  if (!games) return Fail(games.error());
  std::set<std::string> installed;
  if (auto insts = db.ListAllInstallations()) {
    for (const auto& i : *insts) installed.insert(i.GameID);
  }

  // Name key -> game id; a later game wins. A name without any token has the
  // empty key, which says nothing about the title: such names never link.
  std::map<std::string, std::string> byName;
  for (const domain::Game& g : *games) {
    if (!installed.contains(g.ID)) continue;
    if (std::string key = match::NormalizedNameKey(g.Name); !key.empty()) byName[key] = g.ID;
  }

  for (const domain::OwnedTitle& t : *owned) {
    std::string candidate;
    if (t.SteamAppID != 0) {
      if (auto g = db.FindGameBySteamAppID(t.SteamAppID); g && installed.contains(g->ID)) {
        candidate = g->ID;
      }
    }
    if (candidate.empty()) {
      std::string key = match::NormalizedNameKey(t.Title);
      if (auto it = byName.find(key); !key.empty() && it != byName.end()) candidate = it->second;
    }
    if (candidate == t.GameID) continue;
    if (Status st = db.SetOwnedGameID(t.ID, candidate); !st) {
      logging::Warn("stores: link owned title", {{"id", t.ID}, {"err", st.error()}});
    }
  }
  return Ok();
}

}  // namespace velmorant::stores

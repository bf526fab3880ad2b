// Bound operations of the store subsystem: accounts (list, add, remove,
// enable, sync), the sign-in pages, the store clients and the aggregated
// library. Each is a thin door onto the store service; the syncs run on the
// application's task group and report by events.
#include "app/app_stores.h"

#include <chrono>

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/cleanup/cleanup.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/http/http.h"
#include "internal/platform/process/process.h"
#include "internal/secrets/secrets.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/clients.h"
#include "internal/stores/ea.h"
#include "internal/stores/epic.h"
#include "internal/stores/gog.h"
#include "internal/stores/service.h"
#include "internal/stores/steam.h"
#include "internal/stores/steam_openid.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

// Answers the page's store calls by name through the table at the end: a handler unpacks its
// arguments, checks what start-up managed to build, and hands the work to the store service, the
// database or the desktop. Services may be absent altogether, or present without a store service,
// and the handlers tell these cases apart. Adding an account waits on the task group with Run,
// while syncs are queued with Start and answer at once. The service built first gets raw pointers
// to the database and vault and a reference to the face, so those must outlive it.
std::shared_ptr<stores::Service> newStoreService(const Face& face, const Services& s,
                                                 const stores::SteamHosts& steam) {
  // The providers are handed the client itself, not a share in its ownership. What keeps it alive
  // for them is the pointer moved into the service beside them and the copy the sign-in lambda
  // captures.
  auto client = std::make_shared<http::Client>(http::Options{.timeout = std::chrono::seconds(30)});
  // The client secrets are read from this one snapshot, so a later change of the settings does not
  // reach the providers until the service is built again.
  const config::Config cfg = s.cfg->Snapshot();
  std::vector<std::unique_ptr<stores::Provider>> providers;
  providers.push_back(std::make_unique<stores::SteamProvider>(*client, steam));
  providers.push_back(std::make_unique<stores::GogProvider>(
      *client, stores::GogOptions{.clientSecret = cfg.GogClientSecret}));
  providers.push_back(std::make_unique<stores::EpicProvider>(
      *client, stores::EpicOptions{.clientSecret = cfg.EpicClientSecret}));
  providers.push_back(std::make_unique<stores::EaProvider>(*client));
  // The capture copies the shared pointer, so it has to stand before the std::move(client) below,
  // which leaves the local one null.
  auto signIn = [client, community = steam.community](const Context& ctx,
                                                      const stores::OpenFunc& open) {
    return stores::steamOpenIDLogin(ctx, *client, open, {.community = community});
  };
  return std::make_shared<stores::Service>(stores::Service::Deps{
      .db = s.db.get(),
      .vault = s.secrets.get(),
      .emit = [&face](std::string_view name,
                      const nlohmann::json& payload) { face.emit(name, payload); },
      .client = std::move(client),
      .providers = std::move(providers),
      .steamSignIn = std::move(signIn),
  });
}

namespace {

using json = nlohmann::json;

// For operations that ask for a change which cannot be made without the service. An empty answer
// there would look like success.
const Error ErrStoresUnavailable = Error::Sentinel("store subsystem unavailable");

// The store service, or null without it (no database at start-up).
std::shared_ptr<stores::Service> storesOf(const std::shared_ptr<const Services>& s) {
  return s ? s->stores : nullptr;
}

// Reads the database directly, so the list also works without the store service. No Services gives
// null, an open database with no accounts gives an empty array.
Result<json> listStoreAccounts(const std::shared_ptr<const Services>& s, const Args&) {
  if (!s) return NoResult();
  auto list = s->db->ListStoreAccounts();
  if (!list) return Fail(list.error());
  return Answer(*list);
}

Result<json> getStoreClients(const Facilities& f, const Args&) {
  return Answer(stores::DetectClients(*f.machine()));
}

Result<json> openStoreClient(const Facilities& f, const Args& args) {
  return args.With<std::string>([&](const std::string& store) -> Result<json> {
    return NoResult(OpenStoreClient(f, store));
  });
}

// Without the service only `store` is filled in. The empty url that results is what makes
// openStoreLoginPage do nothing.
stores::LoginInfo loginInfoOf(const std::shared_ptr<const Services>& s, const std::string& store) {
  auto svc = storesOf(s);
  return svc ? svc->LoginInfo(store) : stores::LoginInfo{.store = store};
}

Result<json> getStoreLoginInfo(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string>(
      [&](const std::string& store) -> Result<json> { return Answer(loginInfoOf(s, store)); });
}

Result<json> openStoreLoginPage(const Facilities& f, const std::shared_ptr<const Services>& s,
                                const Args& args) {
  return args.With<std::string>([&](const std::string& store) -> Result<json> {
    const stores::LoginInfo info = loginInfoOf(s, store);
    // Also the way out for a store that has no page to open, as the tests show for "steam".
    if (info.url.empty()) return NoResult();
    return NoResult(browse(*f.desktop, info.url));
  });
}

// The four strings are positional: store, key, reference, code. A caller sends "" for those it
// does not have.
Result<json> addStoreAccount(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string, std::string, std::string, std::string>(
      [&](const std::string& store, const std::string& key, const std::string& ref,
          const std::string& code) -> Result<json> {
        if (!s || !s->stores) return Fail(ErrStoresUnavailable);
        // Capturing by reference is sound here because Run hands back the account or the error
        // before this frame ends, unlike the Start calls below.
        auto acct = s->tasks->Run([&](const Context& ctx) {
          return s->stores->AddAccount(ctx, store,
                                       {.SteamKey = key, .SteamRef = ref, .AuthCode = code});
        });
        if (!acct) return Fail(acct.error());
        return Answer(*acct);
      });
}

Result<json> addSteamAccountViaLogin(const Facilities& f, const std::shared_ptr<const Services>& s,
                                     const Args&) {
  if (!s || !s->stores) return Fail(ErrStoresUnavailable);
  auto acct = s->tasks->Run([&](const Context& ctx) {
    // A browser that cannot be opened ends the sign-in at once: nothing
    // would ever come back to the listener.
    return s->stores->AddSteamViaOpenID(
        ctx, [&f](const std::string& address) { return browse(*f.desktop, address); });
  });
  if (!acct) return Fail(acct.error());
  return Answer(*acct);
}

Result<json> setSteamWebAPIKey(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string>([&](const std::string& key) -> Result<json> {
    auto svc = storesOf(s);
    if (!svc) return Fail(ErrStoresUnavailable);
    return NoResult(svc->SetSteamKey(key));
  });
}

Result<json> removeStoreAccount(const Face& face, const std::shared_ptr<const Services>& s,
                                const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    if (!s) return NoResult();
    // Without the store service the row is deleted straight from the database, so an account can
    // still be removed.
    Status st = s->stores ? s->stores->RemoveAccount(id) : s->db->DeleteStoreAccount(id);
    // Sent whatever the status is: removing an unknown id announces a change too. Only the missing
    // Services above end the call without an event.
    face.emit("stores:library-changed", nullptr);
    return NoResult(st);
  });
}

Result<json> setStoreAccountEnabled(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string, bool>([&](const std::string& id, bool enabled) -> Result<json> {
    if (!s) return NoResult();
    // Only the flag is written: no sync is started and no event is sent from here.
    return NoResult(s->db->SetStoreAccountEnabled(id, enabled));
  });
}

Result<json> syncStoreLibraries(const std::shared_ptr<const Services>& s, const Args&) {
  if (!s || !s->stores) return NoResult();
  (void)s->tasks->Start([svc = s->stores](const Context& ctx) { svc->SyncAll(ctx); });
  return NoResult();
}

// The task outlives this call, so it owns copies of the service pointer and the id. `face` is held
// by reference and must still exist when the task ends.
Result<json> syncStoreAccount(const Face& face, const std::shared_ptr<const Services>& s,
                              const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    if (!s || !s->stores) return NoResult();
    (void)s->tasks->Start([&face, svc = s->stores, id](const Context& ctx) {
      (void)svc->SyncAccount(ctx, id);  // kept as the account's status and sent as an event
      // Follows a failed sync as well, so the page can reload the library and the account's status
      // either way.
      face.emit("stores:library-changed", nullptr);
    });
    return NoResult();
  });
}

Result<json> getAggregatedLibrary(const std::shared_ptr<const Services>& s, const Args&) {
  auto svc = storesOf(s);
  if (!svc) return NoResult();
  auto cards = svc->GetAggregatedLibrary();
  if (!cards) return Fail(cards.error());
  return Answer(*cards);
}

// Maps the names the page calls to the handlers, so a renamed key breaks its callers. Handlers
// differ in what they take before the arguments: services, facilities, both, or the face with
// services.
const BoundOps kStoreOps({
    {"ListStoreAccounts", listStoreAccounts},
    {"GetStoreClients", getStoreClients},
    {"OpenStoreClient", openStoreClient},
    {"GetStoreLoginInfo", getStoreLoginInfo},
    {"OpenStoreLoginPage", openStoreLoginPage},
    {"AddStoreAccount", addStoreAccount},
    {"AddSteamAccountViaLogin", addSteamAccountViaLogin},
    {"SetSteamWebAPIKey", setSteamWebAPIKey},
    {"RemoveStoreAccount", removeStoreAccount},
    {"SetStoreAccountEnabled", setStoreAccountEnabled},
    {"SyncStoreLibraries", syncStoreLibraries},
    {"SyncStoreAccount", syncStoreAccount},
    {"GetAggregatedLibrary", getAggregatedLibrary},
});

}  // namespace

Status OpenStoreClient(const Facilities& f, std::string_view kind) {
  for (const stores::ClientStatus& c : stores::DetectClients(*f.machine())) {
    if (c.store != kind) continue;
    if (!c.installed) {
      // Not in the prefix: the address may still reach a native client.
      if (!c.openUri.empty()) return browse(*f.desktop, c.openUri);
      // Neither installed nor reachable by an address: nothing starts and the caller sees success.
      return Ok();
    }
    // A client the prefix's classes root names runs in the prefix: Wine's
    // "start" opens it there and tells a client that could not start.
    platform::ProcessSystem& procs = *f.processes;
    if (c.store == "ea" && !c.exePath.empty() && fs::Exists(c.exePath)) {
      Status st = cleanup::StartInPrefixChecked(procs, c.exePath);
      if (st) return Ok();
      logging::Warn("open EA client exe", {{"exe", c.exePath}, {"err", st.error()}});
    }
    // The address wins over the program, and its start error is returned without trying the
    // program after it.
    if (!c.openUri.empty()) return cleanup::StartInPrefixChecked(procs, c.openUri);
    if (!c.exePath.empty()) return cleanup::StartInPrefixChecked(procs, c.exePath);
    return Ok();
  }
  // Reached for a kind that DetectClients does not list, such as "itch".
  return Ok();
}

}  // namespace velmorant::app

// The type every store provider implements (Steam, GOG, Epic, EA), and the
// records that pass between a provider and the store service.
//
//   class GogProvider : public stores::Provider { ... };
//   Result<stores::AccountInfo> who = gog.AddAccount(ctx, {.AuthCode = pasted}, vault);
//   Result<std::vector<stores::OwnedTitle>> titles = gog.FetchOwned(ctx, account, vault);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::secrets {
class Vault;
}

namespace velmorant::stores {

// What the user supplied when linking an account; every field may be empty.
struct AddAccountInput {
  std::string SteamKey;  // a Steam Web API key
  std::string SteamRef;  // a SteamID64, a profile address or a vanity name
  std::string AuthCode;  // an authorisation code, a pasted address or a token, by store
};

// Who a linked account is.
struct AccountInfo {
  std::string ExternalID;  // the store's own account id, as text
  std::string DisplayName;
  std::string AvatarURL;
};

// One title an account owns, as the provider reports it (the stored record of
// the same name is domain::OwnedTitle).
struct OwnedTitle {
  std::string StoreAppID;  // the store's id of the title
  std::string Title;
  int64_t SteamAppID = 0;   // 0 when unknown
  int64_t PlaytimeMin = 0;  // minutes, 0 when unknown
  std::string IconURL;      // may be empty
};

// The store's sign-in page (may be empty) and a hint for the user.
struct LoginPage {
  std::string url;
  std::string hint;
};

// One store. A provider holds only the shared HTTP client and its base
// addresses; its operations may run on several threads at once (an add while
// a sync runs), and they block on network I/O. Errors carry the provider's
// own texts, which reach the front end unchanged; none holds a token or key.
class Provider {
 public:
  virtual ~Provider() = default;

  // Signs in with what the user supplied, stores the credentials in the vault
  // (the toolbox's token bundle) and tells who the account is.
  virtual Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                         secrets::Vault& vault) = 0;

  // The titles the account owns now. A fetch that could not resolve anything
  // is an error, never an empty list: an empty list means "owns nothing".
  virtual Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx,
                                                     const domain::StoreAccount& account,
                                                     secrets::Vault& vault) = 0;

  // Where the user signs in, and a hint.
  virtual LoginPage LoginURL() const = 0;

  // The store kind: "steam", "gog", "epic" or "ea".
  virtual domain::SourceKind Store() const = 0;
};

}  // namespace velmorant::stores

// A scripted provider for tests of the store service: AddAccount answers
// with the account the test set for the auth code, FetchOwned with the titles
// or the error set for the external id. A held fetch waits until Release or
// until its context ends (then it fails with the context's error).
//
//   auto fake = std::make_unique<stores::FakeProvider>("gog");
//   fake->SetAccount("code-1", {.ExternalID = "48", .DisplayName = "Ann"});
//   fake->SetTitles("48", {{.StoreAppID = "1", .Title = "Hollow Pines"}});
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "internal/stores/provider.h"

namespace velmorant::stores {

class FakeProvider : public Provider {
 public:
  explicit FakeProvider(std::string store) : store_(std::move(store)) {}

  void SetAccount(const std::string& authCode, AccountInfo who);
  void SetTitles(const std::string& externalID, std::vector<OwnedTitle> titles);
  void SetFetchError(const std::string& externalID, std::string text);
  // The next fetches wait until Release (or their context's end).
  void Hold();
  void Release();
  // Blocks until `n` fetches have begun in total.
  void WaitFetches(int n);
  int Fetches() const;
  // The most fetches that ran at the same time.
  int MaxConcurrent() const;

  Result<AccountInfo> AddAccount(const Context& ctx, const AddAccountInput& in,
                                 secrets::Vault& vault) override;
  Result<std::vector<OwnedTitle>> FetchOwned(const Context& ctx,
                                             const domain::StoreAccount& account,
                                             secrets::Vault& vault) override;
  LoginPage LoginURL() const override { return {"https://login." + store_ + ".test/", "hint"}; }
  domain::SourceKind Store() const override { return store_; }

 private:
  std::string store_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, AccountInfo> accounts_;
  std::map<std::string, std::vector<OwnedTitle>> titles_;
  std::map<std::string, std::string> errors_;
  bool hold_ = false;
  int fetches_ = 0, running_ = 0, maxRunning_ = 0;
};

}  // namespace velmorant::stores

/*
 * Stands in for a store with scripted accounts, titles and errors instead of a network. One mutex
 * guards all its state, and one condition variable wakes both held fetches and tests that wait for
 * them. To catch a fetch midway, call Hold, start it, use WaitFetches to see it arrive, then
 * Release.
 */
#include "internal/stores/provider_fake.h"

namespace velmorant::stores {

void FakeProvider::SetAccount(const std::string& authCode, AccountInfo who) {
  std::lock_guard lock(mu_);
  accounts_[authCode] = std::move(who);
}

void FakeProvider::SetTitles(const std::string& externalID, std::vector<OwnedTitle> titles) {
  std::lock_guard lock(mu_);
  // FetchOwned looks at errors first, so an old one would hide the new titles.
  errors_.erase(externalID);
  titles_[externalID] = std::move(titles);
}

void FakeProvider::SetFetchError(const std::string& externalID, std::string text) {
  std::lock_guard lock(mu_);
  errors_[externalID] = std::move(text);
}

void FakeProvider::Hold() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void FakeProvider::Release() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  cv_.notify_all();
}

void FakeProvider::WaitFetches(int n) {
  std::unique_lock lock(mu_);
  // Counts fetches that have begun, held ones included, and waits without a time limit.
  cv_.wait(lock, [&] { return fetches_ >= n; });
}

int FakeProvider::Fetches() const {
  std::lock_guard lock(mu_);
  return fetches_;
}

int FakeProvider::MaxConcurrent() const {
  std::lock_guard lock(mu_);
  return maxRunning_;
}

Result<AccountInfo> FakeProvider::AddAccount(const Context&, const AddAccountInput& in,
                                             secrets::Vault&) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(in.AuthCode.empty() ? in.SteamRef : in.AuthCode);
  if (it == accounts_.end()) return Fail(Error("sign-in refused"));
  return it->second;
}

Result<std::vector<OwnedTitle>> FakeProvider::FetchOwned(const Context& ctx,
                                                         const domain::StoreAccount& account,
                                                         secrets::Vault&) {
  std::unique_lock lock(mu_);
  ++fetches_;
  ++running_;
  maxRunning_ = std::max(maxRunning_, running_);
  cv_.notify_all();
  // Only a real wait gives up the mutex, so fetches overlap, and raise MaxConcurrent above 1, just
  // while held. The result is false if the context stops before Release.
  const bool released = cv_.wait(lock, ctx.stop(), [&] { return !hold_; });
  --running_;
  if (!released) return Fail(ctx.Err());
  if (auto e = errors_.find(account.ExternalID); e != errors_.end()) return Fail(Error(e->second));
  auto t = titles_.find(account.ExternalID);
  if (t == titles_.end()) return std::vector<OwnedTitle>{};
  return t->second;
}

}  // namespace velmorant::stores

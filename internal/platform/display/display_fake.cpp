/*
 * Holds the layout as a plain list behind a mutex, so what MakeSole and Restore change shows in
 * the next List. These three journal the call through record() before they take the lock for their
 * answer, so failed calls are in the journal too. Injected errors stay until replaced or cleared,
 * and a failing call leaves the layout alone.
 */
#include "internal/platform/display/display_fake.h"

namespace velmorant::platform::display {

FakeDisplaySettings::FakeDisplaySettings(std::vector<Output> outputs)
    : outputs_(std::move(outputs)) {}

void FakeDisplaySettings::record(const std::string& call) {
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    f = onCall_;
  }
  // Called without the lock, so the hook may use this object itself; a layout or error it sets
  // already counts for the call being journaled.
  if (f) f(call);
}

Result<std::vector<Output>> FakeDisplaySettings::List() {
  record("list");
  std::lock_guard lock(mu_);
  if (listErr_) return Fail(*listErr_);
  return outputs_;
}

Status FakeDisplaySettings::MakeSole(const std::string& id) {
  record("make-sole " + id);
  std::lock_guard lock(mu_);
  if (soleErr_) return Fail(*soleErr_);
  // Built aside, so an unknown id leaves outputs_ as it was. With "A" at x 0 and "B" at x 1920,
  // MakeSole("B") leaves B alone, at x 0.
  std::vector<Output> next;
  for (Output o : outputs_)
    if (o.id == id) {
      o.x = o.y = 0;
      o.primary = true;
      next.push_back(o);
    }
  if (next.empty()) return Fail(Errorf("set primary {}: output not active", id));
  outputs_ = next;
  return Ok();
}

Status FakeDisplaySettings::Restore(const std::vector<Output>& saved) {
  std::string ids;
  for (const Output& o : saved) ids += (ids.empty() ? "" : ",") + o.id;
  record("restore " + ids);
  std::lock_guard lock(mu_);
  for (const Output& o : saved)
    if (restoreErr_ && o.id == restoreFailId_) return Fail(*restoreErr_);
  outputs_ = saved;
  return Ok();
}

std::vector<Output> FakeDisplaySettings::outputs() const {
  std::lock_guard lock(mu_);
  return outputs_;
}

void FakeDisplaySettings::setOutputs(std::vector<Output> outputs) {
  std::lock_guard lock(mu_);
  outputs_ = std::move(outputs);
}

void FakeDisplaySettings::failList(std::optional<Error> e) {
  std::lock_guard lock(mu_);
  listErr_ = std::move(e);
}

void FakeDisplaySettings::failMakeSole(std::optional<Error> e) {
  std::lock_guard lock(mu_);
  soleErr_ = std::move(e);
}

void FakeDisplaySettings::failRestoreOf(const std::string& id, std::optional<Error> e) {
  std::lock_guard lock(mu_);
  // One id and one error are held, so a second call replaces the first, whatever its id.
  restoreFailId_ = id;
  restoreErr_ = std::move(e);
}

std::vector<std::string> FakeDisplaySettings::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeDisplaySettings::onCall(std::function<void(const std::string&)> f) {
  std::lock_guard lock(mu_);
  onCall_ = std::move(f);
}

bool FakeDisplaySettings::MayAppear() const {
  std::lock_guard lock(mu_);
  return mayAppear_;
}

void FakeDisplaySettings::setMayAppear(bool may) {
  std::lock_guard lock(mu_);
  mayAppear_ = may;
}

}  // namespace velmorant::platform::display

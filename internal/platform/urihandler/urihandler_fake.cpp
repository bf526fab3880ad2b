/*
 * Records URIs instead of opening them: each of the three open calls appends to its own list,
 * whether or not the scheme is registered. One mutex guards the lists and the failure text, and
 * the getters return copies, so a test can read while other threads open.
 */
#include "internal/platform/urihandler/urihandler_fake.h"

#include <algorithm>

namespace velmorant::urihandler {

void FakeHandlers::Register(std::string scheme) {
  std::lock_guard lock(mu_);
  schemes_.push_back(std::move(scheme));
}
void FakeHandlers::FailOpen(std::string text) {
  std::lock_guard lock(mu_);
  // Applies to all three open calls until replaced; an empty text makes them succeed again.
  failText_ = std::move(text);
}
std::vector<std::string> FakeHandlers::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::vector<std::string> FakeHandlers::OpenedOnDesktop() const {
  std::lock_guard lock(mu_);
  return openedOnDesktop_;
}
std::vector<std::string> FakeHandlers::OpenedInPrefix() const {
  std::lock_guard lock(mu_);
  return openedInPrefix_;
}
bool FakeHandlers::Registered(const std::string& scheme) {
  std::lock_guard lock(mu_);
  // The match is exact: after Register("steam"), "Steam" is not registered.
  return !scheme.empty() && std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}
Status FakeHandlers::Open(const std::string& uri) {
  std::lock_guard lock(mu_);
  // Recorded before the failure check, so failed attempts are listed too.
  opened_.push_back(uri);
  if (!failText_.empty()) return Fail(Error(failText_));
  return Ok();
}
Status FakeHandlers::OpenOnDesktop(const std::string& uri) {
  std::lock_guard lock(mu_);
  openedOnDesktop_.push_back(uri);
  if (!failText_.empty()) return Fail(Error(failText_));
  return Ok();
}

Status FakeHandlers::OpenInPrefix(const std::string& uri) {
  std::lock_guard lock(mu_);
  openedInPrefix_.push_back(uri);
  if (!failText_.empty()) return Fail(Error(failText_));
  return Ok();
}

}  // namespace velmorant::urihandler

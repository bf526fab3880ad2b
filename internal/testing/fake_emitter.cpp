/*
 * Appends events to one list under a mutex and builds the answer to each query under the same
 * lock, so a test can look at what has arrived while other threads still emit.
 */
#include "internal/testing/fake_emitter.h"

namespace velmorant::testing {

void FakeEmitter::Emit(std::string_view name, nlohmann::ordered_json payload) {
  std::lock_guard lock(mu_);
  // The name is copied because the view may not outlive the call; the payload, taken by value, can
  // be moved.
  events_.push_back({std::string(name), std::move(payload)});
}

std::vector<FakeEmitter::Event> FakeEmitter::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> FakeEmitter::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

std::vector<nlohmann::ordered_json> FakeEmitter::Payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

size_t FakeEmitter::Count(std::string_view name) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& e : events_)
    if (e.name == name) ++n;
  return n;
}

void FakeEmitter::Clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace velmorant::testing

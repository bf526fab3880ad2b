// Package testing: a recording event emitter for tests.
//
//   testing::FakeEmitter em;
//   engine.SetEmitter([&](std::string n, nlohmann::ordered_json p) { em.Emit(n, p); });
//   EXPECT_EQ(em.Names(), (std::vector<std::string>{"backup:started", "backup:done"}));
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::testing {

// Records every (event name, JSON payload) in order. Thread-safe.
class FakeEmitter {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  void Emit(std::string_view name, nlohmann::ordered_json payload);

  std::vector<Event> Events() const;
  std::vector<std::string> Names() const;
  // The events with this name, in order.
  std::vector<nlohmann::ordered_json> Payloads(std::string_view name) const;
  size_t Count(std::string_view name) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace velmorant::testing

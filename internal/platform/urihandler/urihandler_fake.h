// A recording handler set for tests: the test registers schemes, and every
// opened URI is kept in order.
//
//   auto fake = std::make_shared<urihandler::FakeHandlers>();
//   fake->Register("steam");
//   launcher::Service svc(store, {.uris = fake});
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/urihandler/urihandler.h"

namespace velmorant::urihandler {

class FakeHandlers : public Handlers {
 public:
  void Register(std::string scheme);
  void FailOpen(std::string text);
  std::vector<std::string> Opened() const;
  // The URIs given to OpenOnDesktop, in order (not in Opened).
  std::vector<std::string> OpenedOnDesktop() const;
  // The URIs given to OpenInPrefix, in order (not in Opened).
  std::vector<std::string> OpenedInPrefix() const;
  bool Registered(const std::string& scheme) override;
  Status Open(const std::string& uri) override;
  Status OpenOnDesktop(const std::string& uri) override;
  Status OpenInPrefix(const std::string& uri) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> schemes_, opened_, openedOnDesktop_, openedInPrefix_;
  std::string failText_;
};

}  // namespace velmorant::urihandler

// A build without libayatana-appindicator3: there is never an icon.
#include <atomic>

#include "internal/platform/tray/host.h"

namespace velmorant::platform::tray {
namespace {

class NoHost final : public Host {
 public:
  Status Run(const BuildFunc&, const ClickFunc&) override {
    return Fail(Error("this build has no tray icon"));
  }
  void SetChecked(const std::string&, bool) override {}
  void Stop() override {}
};

}  // namespace

std::unique_ptr<Host> SystemHost(HostOptions) { return std::make_unique<NoHost>(); }

}  // namespace velmorant::platform::tray

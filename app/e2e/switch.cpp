#include "app/e2e/switch.h"

#include <memory>

#include "internal/platform/mtp/mtp_fake.h"
#include "internal/util/clock.h"

namespace velmorant::e2e {

void addSwitch(app::AppOptions& o) {
  // No console is attached: the Switch page shows none.
  static const auto backend = std::make_shared<mtp::FakeBackend>();
  o.switchBackend = backend;
  o.switchClock = &SystemClock();
}

}  // namespace velmorant::e2e

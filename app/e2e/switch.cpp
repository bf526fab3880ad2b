/*
 * Puts a scripted portable-device backend and the system clock into the options, then attaches a
 * device if the console argument is present.
 */
#include "app/e2e/switch.h"

#include <algorithm>
#include <memory>

#include "internal/platform/mtp/mtp_fake.h"
#include "internal/platform/mtp/mtp_script.h"
#include "internal/util/clock.h"

namespace velmorant::e2e {

Status addSwitch(app::AppOptions& o, std::vector<std::string>& args) {
  static const auto backend = std::make_shared<mtp::FakeBackend>();
  o.switchBackend = backend;
  o.switchClock = &SystemClock();
  auto arg = std::find_if(args.begin(), args.end(),
                          [](const std::string& a) { return a.starts_with(kConsoleArg); });
  if (arg == args.end()) return Ok();
  auto dev = mtp::LoadScriptedDevice(arg->substr(kConsoleArg.size()));
  // Erased only after the script path was read from it, and even when loading failed.
  args.erase(arg);
  if (!dev) return Fail(dev.error());
  backend->Attach(*dev);
  return Ok();
}

}  // namespace velmorant::e2e

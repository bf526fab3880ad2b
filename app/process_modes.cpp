// The process modes the entry runs before settings or logging exist: the
// update splash and the elevated streaming-host helper, plus the
// command-line backup that runs after them.
#include <cstdio>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/version.h"
#include "internal/clibackup/clibackup.h"
#include "internal/config/config.h"
#include "internal/controller/report.h"
#include "internal/logging/log.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/sunshine/helper.h"
#include "internal/updatesplash/updatesplash.h"
#include "internal/util/jsonin.h"

namespace velmorant::app {

int runUpdateSplash(const std::vector<std::string>& args) { return updatesplash::Run(args); }

void signalUpdateReady() { updatesplash::SignalReady(); }

int runSunshineHelper(const std::vector<std::string>& args) {
  sunshine::HelperEnv env;
  env.layout = sunshine::Layout::FromEnv();
  return sunshine::RunHelper(args, env);
}

int runSunshineInstall(const std::vector<std::string>& args) {
  sunshine::HelperEnv env;
  env.layout = sunshine::Layout::FromEnv();
  return sunshine::RunInstall(args, env);
}

int runRebuildPad(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  // The id came from the unprivileged program: the rebuild checks it again
  // against this machine's own pad inventory before it writes anything.
  auto pads = controller::New(nullptr);
  if (Status st = controller::RebuildListedPad(*pads, "/sys", args[0]); !st) {
    std::fprintf(stderr, "rebuild pad: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

int runCliBackup(config::Config& cfg, const std::vector<std::string>& args) {
  // The entry hands over what follows "--backup"; the command parses it back in.
  std::vector<std::string> all{"--backup"};
  all.insert(all.end(), args.begin(), args.end());
  return clibackup::Main(cfg, kLockID, all, {.machine = platform::Current});
}

}  // namespace velmorant::app

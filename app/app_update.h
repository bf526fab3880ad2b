// The update operations of the application object: the updater built at
// start-up, the offer last made to the page, the background check and the
// restart into the new version.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::updater {
class Updater;
struct UpdateInfo;
}  // namespace velmorant::updater

namespace velmorant::util {
class TaskGroup;
}
namespace velmorant::releases {
struct Source;
}
namespace velmorant::updatesplash {
struct LaunchOptions;
}
namespace velmorant {
class Clock;
}

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// What the updater works over: the release sources (null: the build's), the
// executable that an update replaces and a restart starts (empty: the
// running one), how the update splash is started (null:
// updatesplash::Launch), how a restart ends the process (null: _exit) and
// the clock of the background check and of the check times (null: the
// system clock, else it must outlive the services).
struct UpdateHost {
  std::shared_ptr<const std::vector<releases::Source>> releaseSources;
  std::string selfPath;
  std::function<Status(const updatesplash::LaunchOptions&)> launchSplash;
  std::function<void(int code)> exitProcess;
  const Clock* clock = nullptr;
};

// The updater, the last offer sent to the page ("update:available"),
// replaced whole, the group of the background check, which runs all
// session on the host's clock (so waiting for the app's tasks does not wait
// for it) and is stopped with the services, and what it was built over.
struct UpdateState {
  std::unique_ptr<updater::Updater> updater;
  std::atomic<std::shared_ptr<const updater::UpdateInfo>> last;
  std::shared_ptr<util::TaskGroup> loop;
  UpdateHost host;
};

// The updater of this build over the host's release sources and executable.
std::shared_ptr<UpdateState> newUpdateState(UpdateHost host);

// Starts backgroundUpdateCheck in the update loop's group when
// "autoCheckUpdates" is on now; otherwise no check runs in this session.
// `s` is the published record.
void startBackgroundUpdateCheck(const Face& face, const Services& s);

// After 8 s one check, then one every 30 minutes while "autoCheckUpdates" is
// on at that moment; ends with `ctx`.
void backgroundUpdateCheck(const Face& face, const Facilities& f, UpdateState& st,
                           const Context& ctx);

// One background check: records the check time and offers a newer version
// by event, unless the user skipped exactly that version.
void runUpdateCheck(const Face& face, const Facilities& f, UpdateState& st, const Context& ctx);

}  // namespace velmorant::app

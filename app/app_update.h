// The update operations of the application object: the updater built at
// start-up, the offer last made to the page, the background check and the
// restart into the new version.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "internal/util/context.h"

namespace velmorant::updater {
class Updater;
struct UpdateInfo;
}  // namespace velmorant::updater

namespace velmorant::util {
class TaskGroup;
}

namespace velmorant::app {

class App;
struct Services;

// The updater, the last offer sent to the page ("update:available"),
// replaced whole, and the group of the background check, which runs all
// session on the updateClock option (so waiting for the app's tasks does not
// wait for it) and is stopped with the services.
struct UpdateState {
  std::unique_ptr<updater::Updater> updater;
  std::atomic<std::shared_ptr<const updater::UpdateInfo>> last;
  std::shared_ptr<util::TaskGroup> loop;
};

// The updater of this build over the app's release sources and executable.
std::shared_ptr<UpdateState> newUpdateState(App& app);

// Starts backgroundUpdateCheck in the app's task group when
// "autoCheckUpdates" is on now; otherwise no check runs in this session.
void startBackgroundUpdateCheck(App& app, const Services& s);

// After 8 s one check, then one every 30 minutes while "autoCheckUpdates" is
// on at that moment; ends with `ctx`.
void backgroundUpdateCheck(App& app, UpdateState& st, const Context& ctx);

// One background check: records the check time and offers a newer version
// by event, unless the user skipped exactly that version.
void runUpdateCheck(App& app, UpdateState& st, const Context& ctx);

}  // namespace velmorant::app

// The streaming host as the application object sees it: its status record,
// its one-job-at-a-time guard, the release check (also run by the
// background update loop), and the hooks the pad repairs run through.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "internal/controller/report.h"
#include "internal/sunshine/helper.h"
#include "internal/sunshine/release.h"

namespace velmorant::app {

struct SunState {
  std::mutex mu;  // over the next four fields; never held across a request or an event
  std::optional<sunshine::Release> latest;
  int64_t checkedAt = 0;  // Unix seconds of the last check that ran, 0 for none
  std::string checkErr;
  bool busyFlag = false;
  std::mutex busy;  // only ever tried: held for the whole of one job
};

// The host's machine for this application (the sunshine option, else this
// machine's with the program's data folder).
sunshine::HelperEnv sunshineEnv(App& app);

// Runs `job` unless another streaming-host job runs ("операция с Sunshine
// уже выполняется"); busy status events before and after.
Status withSunshineOp(App& app, const std::function<Status()>& job);

// Asks for the latest release unless the last check is under 6 hours old
// (or `force`); emits the status after a check that ran. Never fails.
void checkSunshineRelease(App& app, bool force);

// The pad repairs' hooks: this guard, the host's detection and the helper.
controller::RepairHooks sunshineRepairHooks(App& app);

// The status record ("sunshine:status" payload).
nlohmann::ordered_json streamingStatus(App& app);

}  // namespace velmorant::app

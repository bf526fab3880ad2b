// The streaming host inside the application: the hooks the pad repairs run
// through (app_sunshine_windows.cpp, which also binds its operations and
// makes App::sunshine).
#pragma once

#include "internal/controller/report.h"

namespace velmorant::app {

class App;

// The pad repairs' hooks: the host's single-operation guard, its detection
// and its helper.
controller::RepairHooks sunshineRepairHooks(App& app);

}  // namespace velmorant::app

// The streaming host inside the application: the hooks the pad repairs run
// through (app_sunshine_windows.cpp, which also binds its operations; the
// service is a row of services.cpp, made on first use).
#pragma once

#include <memory>

#include "internal/controller/report.h"

namespace velmorant::sunshine {
class Service;
}

namespace velmorant::app {

template <class T>
class Lazy;

// The pad repairs' hooks over the host's service: its single-operation
// guard, its detection and its helper.
controller::RepairHooks sunshineRepairHooks(const std::shared_ptr<Lazy<sunshine::Service>>& host);

}  // namespace velmorant::app

// The portable-device layer of the test build: a scripted backend and the
// clock of the Switch features.
#pragma once

#include "app/app.h"

namespace velmorant::e2e {

// Sets the Switch options of `o` (the scripted device layer and its clock);
// what lives behind them lasts for the whole process.
void addSwitch(app::AppOptions& o);

}  // namespace velmorant::e2e

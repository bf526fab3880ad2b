// The browser of the test build: opening a loopback web address visits it
// the way a browser would (following redirects, so a fake sign-in page sends
// it on to the program's own return address); everything else goes to the
// desktop's launcher.
#pragma once

#include <memory>

#include "internal/platform/desktop/desktop.h"

namespace velmorant::e2e {

// A launcher that visits "http://127.0.0.1:..." addresses itself (failing
// with "visit <address>: <reason>" when the visit does not end in a 2xx
// answer) and hands every other request to `desktop`. Blocks for the visit.
std::shared_ptr<desktop::Launcher> VisitingLauncher(std::shared_ptr<desktop::Launcher> desktop);

}  // namespace velmorant::e2e

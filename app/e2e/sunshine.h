// The streaming host of the test build: a machine of its own under the data
// folder ("<data>/e2e-host"), on which nothing is installed at first. Its
// release API on loopback offers a Debian package (made with dpkg-deb) of
// the stand-in host's executable; the stand-in package manager unpacks it
// there and records it in that machine's dpkg files; the elevator runs the
// install step as the user; the user unit is a file of that machine. The
// stand-in host's web API runs in the program's process from the start
// (internal/sunshine/fake_host.h), with one Moonlight device asking to pair.
// Nothing reaches the network and nothing needs root.
#pragma once

#include <string>
#include <vector>

#include "app/app_options.h"
#include "internal/util/error.h"

namespace velmorant::e2e {

// Whether `args` starts one of the host's helper process modes
// ("--sunshine-helper", "--sunshine-install").
bool isSunshineMode(const std::vector<std::string>& args);

// Runs that process mode on the test build's host machine; its exit code.
int runSunshineMode(const std::vector<std::string>& args);

// Sets the streaming-host option of `o`: makes the host machine and the
// package, and starts the release API and the stand-in host's web API,
// which last for the whole process.
Status addSunshine(app::AppOptions& o);

}  // namespace velmorant::e2e

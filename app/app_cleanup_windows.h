// The storage page's bound operations (app_cleanup_windows.cpp) and the
// recovery of a removal job that the program did not finish.
#pragma once

namespace velmorant::config {
struct Config;
}

namespace velmorant::domain {
struct Installation;
}

namespace velmorant::cleanup {
struct Removal;
}

namespace velmorant::app {

class Face;
struct Services;

// Puts back install folders that an interrupted archive job left under their
// removal name and removes its ".partial" archives; logs every action and
// every leftover of an interrupted deletion. Start-up calls it once, before
// the services are published.
void RecoverStorageJobs(const Services& s, const config::Config& c);

// The removal's reach into the application: the store, the settings, the
// run monitor, the snapshot engine, the process system, the address
// handlers and the page's events (through `face`).
cleanup::Removal RemovalOf(const Face& face, const Services& s);

}  // namespace velmorant::app

// Logging set-up: turns the process default logger into JSON lines appended
// to "<logs folder>\velmorant.log" and copied to standard error.
//
//   Result<config::Config> cfg = config::Load(machine);
//   if (Status st = logging::Setup(cfg->LogsDir()); !st) { /* keep the built-in logger */ }
#pragma once

#include <string>

#include "internal/util/error.h"

namespace velmorant::logging {

// Creates the logs folder `logsDir` (Windows form; 0755) and opens "velmorant.log" in it for
// appending (created 0644, never truncated), then installs as the default a
// JSON handler at INFO and above that writes each line once to standard error
// (errors ignored) and once to the file. Before that it opens /dev/null on any
// of descriptors 0-2 that is closed (so the log file never becomes "stderr")
// and ignores SIGPIPE (a broken stderr pipe must not end the process).
// Returns the folder or file error unchanged; nothing is installed then. The
// file stays open until another handler replaces this one. Call once, early,
// from the entry; safe from any thread.
Status Setup(const std::string& logsDir);

}  // namespace velmorant::logging

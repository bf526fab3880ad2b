// Package shellmode: the console face as the session's shell. At sign-in the
// desktop starts our watchdog program (an autostart entry, see
// platform/signin), and the watchdog starts this program with VT_SHELL_MODE=1
// and starts it again whenever it ends asking for a restart. This package
// installs the watchdog into the data folder's "bin", writes "target.txt"
// there (the program the watchdog runs) and adds or removes the entry.
//
//   auto path = shellmode::EnsureWatchdog(ctx, {});       // copy or download
//   if (path) st = shellmode::Enable(platform::OwnExecutable());
//   ...
//   st = shellmode::Disable();   // the desktop's own session at the next sign-in
//
// The operations share no state besides the files; they do file I/O and,
// for a download, network I/O on the calling thread.
#pragma once

#include <functional>
#include <string>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::shellmode {

// The watchdog's file name in the bin folder and beside this executable.
inline constexpr const char* kWatchdogName = "velmorant-watchdog";
inline constexpr const char* kTargetName = "target.txt";

// The program's folder for downloaded tools and its files (Windows form).
struct Paths {
  std::string BinDir;      // "<data folder>\bin"
  std::string Watchdog;    // "<BinDir>\velmorant-watchdog"
  std::string TargetFile;  // "<BinDir>\target.txt"

  // The watchdog exists, is a regular file (links followed) and holds more
  // than 0 bytes.
  bool WatchdogPresent() const;
};

// The paths under the data folder. Fails with "LOCALAPPDATA env not set" when
// the data folder cannot be resolved (no data home). Creates the data folder
// (not "bin").
Result<Paths> ResolvePaths();

// What GetShellModeStatus answers.
struct ShellModeStatus {
  bool WatchdogPresent = false;  // "watchdogPresent"
  bool Registered = false;       // "registered"
  bool RunningAsShell = false;   // "runningAsShell"
};

// Whether the sign-in entry starts this watchdog (platform::signin rules:
// missing entry false, Hidden=true false, letter case and spaces ignored).
// Fails with ResolvePaths' error or the entry's read error.
Result<bool> IsRegistered();

// Writes `exePath` (the host path of the program to run) into TargetFile as
// UTF-8 without a line end (0644, replacing the file), then the sign-in
// entry that starts the watchdog. Fails with "watchdog binary not downloaded
// yet" when the watchdog is absent, "write target.txt: <reason>", or the
// entry's write error.
Status Enable(const std::string& exePath);

// Removes the sign-in entry; a missing one is success. TargetFile and the
// watchdog stay.
Status Disable();

// Where EnsureWatchdog finds a watchdog when none is installed.
struct WatchdogOrigin {
  // The host folder in which a "velmorant-watchdog" shipped with this
  // program lies; empty: the folder of the running executable.
  std::string besideDir;
  // Fetches the watchdog into `paths.Watchdog` (executable), leaving no
  // partial file behind on failure; null: there is nothing to download from
  // (fails with "query release: [no release sources]").
  std::function<Status(const Context&, const Paths&)> download;
};

// The watchdog's path, installing it when absent: a present watchdog is kept
// as it is; else the one beside the program is copied in (a temporary name,
// then renamed, 0755); else `origin.download` runs. Fails with ResolvePaths'
// error, "mkdir bin: <reason>", "install watchdog: <reason>" or the
// download's error. Blocks on file (and network) I/O.
Result<std::string> EnsureWatchdog(const Context& ctx, const WatchdogOrigin& origin);

}  // namespace velmorant::shellmode

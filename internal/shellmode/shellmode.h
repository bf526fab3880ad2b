// Package shellmode: the console face as the session's shell. At sign-in the
// desktop starts our watchdog program (an autostart entry, see
// platform/signin), and the watchdog starts this program with VT_SHELL_MODE=1
// and starts it again whenever it ends asking for a restart. This package
// installs the watchdog into the data folder's "bin", writes "target.txt"
// there (the program the watchdog runs) and adds or removes the entry.
//
//   auto path = shellmode::EnsureWatchdog(ctx, machine, {}); // copy or download
//   if (path) st = shellmode::Enable(machine, platform::OwnExecutable());
//   ...
//   st = shellmode::Disable(machine); // the desktop's own session at the next sign-in
//
// The operations share no state besides the files; they do file I/O and,
// for a download, network I/O on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "internal/releases/releases.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}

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
Result<Paths> ResolvePaths(const platform::Machine& machine);

// What GetShellModeStatus answers.
struct ShellModeStatus {
  bool WatchdogPresent = false;  // "watchdogPresent"
  bool Registered = false;       // "registered"
  bool RunningAsShell = false;   // "runningAsShell"
};

// Whether the sign-in entry starts this watchdog (platform::signin rules:
// missing entry false, Hidden=true false, letter case and spaces ignored).
// The entry lies in the machine's config folder. Fails with ResolvePaths'
// error or the entry's read error.
Result<bool> IsRegistered(const platform::Machine& machine);

// Writes `exePath` (the host path of the program to run) into TargetFile as
// UTF-8 without a line end (0644, replacing the file), then the sign-in
// entry that starts the watchdog. Fails with "watchdog binary not downloaded
// yet" when the watchdog is absent, "write target.txt: <reason>", or the
// entry's write error.
Status Enable(const platform::Machine& machine, const std::string& exePath);

// Removes the sign-in entry; a missing one is success. TargetFile and the
// watchdog stay.
Status Disable(const platform::Machine& machine);

// The release file of the watchdog for this machine:
// "velmorant-watchdog-linux-amd64", or "-arm64" on aarch64.
std::string WatchdogAsset();

// Where EnsureWatchdog finds a watchdog when none is installed.
struct WatchdogOrigin {
  // The host folder in which a "velmorant-watchdog" shipped with this
  // program lies (the running executable's folder); empty: none.
  std::string besideDir;
  // The release sources the watchdog is downloaded from otherwise.
  std::vector<releases::Source> sources;
};

// The watchdog's path, installing it when absent: a present watchdog is kept
// as it is (never updated); else the one beside the program is copied in (a
// temporary name, then renamed, 0755); else WatchdogAsset() of the newest
// release of `origin.sources` is downloaded to "<Watchdog>.part", installed
// (0755) only when its SHA-256 matches the release's checksum list, and the
// partial file is removed on every failure. Fails with ResolvePaths' error,
// "mkdir bin: <reason>", "install watchdog: <reason>", "query release: [<the
// sources' errors>]" or the errors of releases::DownloadVerified (label
// "watchdog"). The folder beside the program is a host folder, read through
// the machine. Blocks on file and network I/O; `ctx` ends a download.
Result<std::string> EnsureWatchdog(const Context& ctx, const platform::Machine& machine,
                                   const WatchdogOrigin& origin);

}  // namespace velmorant::shellmode

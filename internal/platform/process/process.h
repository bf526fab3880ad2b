// The process facility: listing processes, watching their end, starting and
// ending them. The run monitor and the launcher see the machine only through
// `ProcessSystem`, so tests drive them with the scripted fake (process_fake.h).
//
// On Linux the list comes from /proc. A program running under Wine runs in
// Wine's loader (/proc/<pid>/exe) and names its program in its command line:
// argv[0] "C:\Games\x.exe" or the host path Wine was given (shown through the
// drive map), and in its first moments argv[1] after the loader's own path.
// A native program reports its host executable in Windows form (Z:\usr\bin\x).
// Windows programs are started through Wine in their Windows form with
// WINEPREFIX set to the machine's prefix (StartInPrefix).
//
//   std::shared_ptr<platform::ProcessSystem> procs = platform::Processes();
//   auto list = procs->Snapshot();
//   if (!list) return;  // skip this round
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/machine/machine.h"
#include "internal/util/error.h"

namespace velmorant::platform {

// Windows error numbers that callers tell apart.
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorElevationRequired = 740;
inline constexpr int kErrorCancelled = 1223;

struct ProcEntry {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string name;       // executable file name as the list reports it
  std::string path;       // full image path in Windows form; empty when unreadable
  int64_t startedAt = 0;  // start time, Unix seconds; 0 when unknown
  uint32_t uid = 0;       // the owner's user id
  // For a process under Wine, the host folder of its Wine prefix (its
  // WINEPREFIX, else ~/.wine); empty for a native program.
  std::string prefix;
};

// Whether `p` is a process of the user `uid` that runs natively or under
// Wine in one of the host folders `prefixes` (a trailing '/' is ignored) or
// in a Proton prefix of one of its Steam libraries
// (".../steamapps/compatdata/<app id>/pfx"):
// another user's process, or a program of another Wine prefix with the same
// Windows path, is none of this user's games.
bool OwnedHere(const ProcEntry& p, uint32_t uid, const std::vector<std::string>& prefixes);

// How a process ended.
// The code of a process whose end was seen but whose code could not be read.
inline constexpr uint32_t kExitUnknown = 0xFFFFFFFFu;

struct ExitStatus {
  bool ended = false;
  uint32_t code = 0;
  std::chrono::system_clock::time_point at{};
};

// An open handle on a process that can report its exit.
class TrackedProcess {
 public:
  virtual ~TrackedProcess() = default;
  // Whether the process ended, and with which code and when. A failure to
  // read the code counts as not ended.
  virtual ExitStatus Exited() = 0;
};

// A process this program started itself.
class StartedProcess {
 public:
  virtual ~StartedProcess() = default;
  virtual uint32_t Pid() const = 0;
  // The executable that was started (Windows form).
  virtual std::string Path() const = 0;
  // Blocks until the process ends; returns its exit code and end time. A
  // wait that fails (the process was reaped elsewhere) ends with code
  // kExitUnknown, never 0. For a Windows program the code is the Windows
  // exit or exception code where Wine reported it (Wine hands the parent
  // only its low 8 bits).
  virtual ExitStatus Wait() = 0;
  // The exit status if the process is known to have ended (`ended` false
  // otherwise); never blocks. On Linux the end is known once a `Wait` call
  // has reaped the process.
  virtual ExitStatus Exited() = 0;
  // The latest crash that Wine reported on the standard error that this
  // process and every process it started share (Wine's crash dialog keeps a
  // crashed program alive): `ended` true with the exception code and when it
  // was reported; `ended` false when none was. The report may be of another
  // process than this one. Never blocks.
  virtual ExitStatus Fault() { return {}; }
};

class ProcessSystem {
 public:
  // `machine`: the machine this system serves. Its Wine prefix marks this
  // user's processes (Own), and a system that starts programs finds them
  // through its drive map and starts Windows programs in its prefix.
  explicit ProcessSystem(MachineSource machine) : machine_(std::move(machine)) {}
  virtual ~ProcessSystem() = default;
  // Every process except pids 0-4 and this program's own, of every user;
  // fails when the list cannot be read at all.
  virtual Result<std::vector<ProcEntry>> Snapshot() = 0;
  // The entries of the processes `pids` that still run, as Snapshot gives
  // them, without reading the whole list (the default reads it); fails
  // when the process table cannot be read at all.
  virtual Result<std::vector<ProcEntry>> SnapshotOf(const std::vector<uint32_t>& pids);
  // The user id this program runs as (the owner its games' processes have).
  virtual uint32_t OwnUid() const;
  // The entries of `list` that are this user's processes natively or in the
  // machine's Wine prefix or one of `prefixes` (host folders).
  std::vector<ProcEntry> Own(std::vector<ProcEntry> list,
                             const std::vector<std::string>& prefixes = {}) const;
  // A handle that can report the process's exit code; nullptr when the
  // process cannot be opened that way.
  virtual std::unique_ptr<TrackedProcess> OpenTracked(uint32_t pid) = 0;
  // Ends the process with exit code `code`; a failure's code() is the
  // system error number (kErrorAccessDenied for another user's process).
  virtual Status Terminate(uint32_t pid, uint32_t code) = 0;
  // The start functions fail with an error whose code() is the system error
  // number of the failure (0 when the system gave none).
  //
  // Starts `exe` (Windows-form path) without arguments in folder `dir`.
  virtual Result<std::unique_ptr<StartedProcess>> Start(const std::string& exe,
                                                        const std::string& dir) = 0;
  // Starts `exe` elevated ("runas"); the code is kErrorCancelled when the
  // user declined.
  virtual Status StartElevated(const std::string& exe, const std::string& dir) = 0;
  // Starts `exe` (Windows-form path; a Windows program through Wine) with
  // `args`, each handed over as one argument that no command interpreter
  // sees, in folder `dir` ("" keeps this program's folder). Does not wait.
  // The code is kErrorCancelled when the user declined an elevation. The
  // default implementation only starts programs without arguments.
  virtual Result<std::unique_ptr<StartedProcess>> StartWithArgs(
      const std::string& exe, const std::vector<std::string>& args, const std::string& dir);
  // Starts `args` under this machine's Wine (`wine args...`): a Windows
  // program in its Windows form and its arguments, or Wine's own "start"
  // with a URI. The environment is this program's with WINEPREFIX set to
  // the machine's prefix, nothing else added. Wine's standard error is read
  // through a pipe (and passed on to this program's) so that the Windows
  // exit or exception code of a failure reaches Wait and Fault. `dir`
  // (Windows form, "" keeps this program's folder) is the working folder.
  // Fails with "Windows programs need Wine, which is not installed" (code
  // ENOENT) when there is no Wine. Does not wait.
  virtual Result<std::unique_ptr<StartedProcess>> StartInPrefix(
      const std::vector<std::string>& args, const std::string& dir);
  // Processes that hold `folder` (Windows form) or something below it open:
  // as their working or root folder, their executable, an open file or a
  // mapped file. Empty when none is found or the list cannot be read (the
  // default implementation finds none). Reads the process table.
  virtual std::vector<uint32_t> Holders(const std::string& folder);

 protected:
  // The machine as it is now.
  std::shared_ptr<const Machine> machine() const { return machine_(); }

 private:
  MachineSource machine_;
};

// What Wine reports on its standard error about a Windows program that
// failed: the exception of a crash ("wine: Unhandled page fault on write
// access to ..." gives 0xC0000005, with `fault` set: the program may stay
// behind Wine's crash dialog) or the status of a start that failed
// ("... Importing dlls for L\"C:\\x.exe\" failed, status c0000135").
struct WineReport {
  uint32_t code = 0;
  bool fault = false;
};
// The report that one line of Wine's standard error makes, or none.
std::optional<WineReport> WineReportOf(std::string_view line);

// This machine's process facility (Linux /proc) over the process-wide
// machine (Current), made on the first call and the same object after it.
// The program hands it to every package that lists or starts processes;
// tests hand them the fake instead. Any thread.
std::shared_ptr<ProcessSystem> Processes();

// The host path of this program's own executable, links resolved, as the
// first call found it (make one early): after an update renamed a new image
// over it, the kernel names the running image "<path> (deleted)" or the
// moved-aside "<path>.old", and this still gives <path>. "" when it cannot be
// read. Any thread.
std::string OwnExecutable();
// The installed path that the kernel's name `link` of a running image stands
// for: a trailing " (deleted)", then a trailing ".old", cut off.
std::string InstalledPathOf(std::string link);

// Whether the host file starts with the "MZ" signature of a Windows program
// (which then runs through Wine); false for any other file or a read error.
// Reads two bytes.
bool IsWindowsProgram(const std::string& hostPath);

// Names the calling thread as ps, top and /proc/<pid>/task/<tid>/comm show
// it (the first 15 bytes), so a look at the running program tells its
// long-lived loops apart. Best effort; never fails.
void NameThisThread(std::string_view name);

}  // namespace velmorant::platform

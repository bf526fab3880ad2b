// The "--backup" command of one process: hand the request to the running
// instance and wait for its result file, or back up headless.
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <streambuf>

#include "internal/backup/engine.h"
#include "internal/clibackup/clibackup.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/platform/process/process.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::clibackup {
namespace {

constexpr auto kWait = std::chrono::minutes(30);
constexpr auto kPoll = std::chrono::milliseconds(500);

constexpr std::string_view kUsage =
    "usage: velmorant --backup <game name | game id | all>\n"
    "\n"
    "Backs up a game's saves, the same as the Backup button. A name may be any\n"
    "unique part of the game's name (\"mass effect\"). If Velmorant is running in this\n"
    "session the backup is done by it; otherwise it runs headless.\n"
    "Exit codes: 0 ok, 1 failed, 2 usage, 3 no answer, 4 Velmorant runs in another session.";

// A stream that drops everything: the output when there is nowhere to write.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Where printed text goes: standard output when the process has one, else
// nowhere (there is no parent console to attach to on this system).
std::ostream& attachConsole() {
  if (platform::DescriptorOpen(1)) return std::cout;  // standard output
  static NullBuf buf;
  static std::ostream discard(&buf);
  return discard;
}

std::string exePath() {
  const std::string p = platform::OwnExecutable();
  return p.empty() ? "velmorant" : p;
}

std::string waitText() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  return fmt::format("{}m{}s", secs / 60, secs % 60);
}

// Polls for the result file of `requestID` until it can be read (it is then
// deleted and parsed) or the wait is over.
velmorant::Result<RequestResult> waitResult(std::string_view dataDir, const std::string& requestID,
                                            const Clock& clock) {
  const std::string path = ResultPath(dataDir, requestID);
  const auto deadline = clock.Steady() + kWait;
  while (true) {
    if (auto bytes = fs::ReadFile(path, {.maxBytes = 1 << 20, .followLink = false})) {
      (void)fs::Remove(path);  // a file left behind does no harm
      auto r = FromJSON(*bytes);
      if (!r) return Fail(Wrap(r.error(), "read result"));
      return r;
    }
    if (clock.Steady() >= deadline)
      return Fail(Errorf(
          "no answer from the running Velmorant within {} (an older version that doesn't know "
          "--backup?)",
          waitText()));
    (void)clock.SleepFor(std::stop_token{}, kPoll);
  }
}

// The session of the process that holds the program's lock (0 when it
// cannot be told).
int holderSession(const std::string& lockDir, std::string_view id) {
  std::optional<instancemsg::FolderLock::Holder> h = instancemsg::FolderLock::Find(lockDir, id);
  const int sid = h && h->pid > 0 ? platform::SessionOf(h->pid) : -1;
  return sid > 0 ? sid : 0;
}

int report(std::ostream& out, const RequestResult& r) {
  out << Format(r) << std::flush;
  return r.Failed() ? kExitFailed : kExitOK;
}

int headless(config::Config& cfg, const platform::MachineSource& machine, std::ostream& out,
             const std::string& target, const std::string& requestID) {
  out << fmt::format("Velmorant is not running, backing up {} headless...\n",
                     strutil::Quote(target))
      << std::flush;
  auto host = fs::HostPath(cfg.DBPath());
  velmorant::Result<std::unique_ptr<sqlite::Store>> db =
      host ? sqlite::Store::Open(*host)
           : velmorant::Result<std::unique_ptr<sqlite::Store>>(Fail(host.error()));
  if (!db) {
    out << fmt::format("open database: {}\n", db.error().message()) << std::flush;
    return kExitFailed;
  }
  int code = kExitFailed;
  {
    auto eng = std::make_unique<backup::Engine>(
        cfg, **db, [&cfg, &machine] { return config::Save(*machine(), cfg); });
    CatalogOf store(**db);
    BackupOf engine(*eng);
    code = report(out, Run(Context::Background(), store, engine, target, requestID));
  }
  (void)(*db)->Close();
  return code;
}

}  // namespace

int Main(config::Config& cfg, std::string_view instanceID, const std::vector<std::string>& args,
         const MainOptions& opts) {
  std::ostream& out = opts.out ? *opts.out : attachConsole();
  const Clock& clock = opts.clock ? *opts.clock : SystemClock();

  const Parsed p = Parse(args);
  if (strutil::TrimSpace(p.target).empty()) {
    out << kUsage << "\n" << std::flush;
    return kExitUsage;
  }
  // An id given on the command line is not used: each command makes its own.
  velmorant::Result<std::string> id = NewRequestID(opts.random);
  if (!id) {
    out << fmt::format("backup failed: {}\n", id.error().message()) << std::flush;
    return kExitFailed;
  }
  const Request req{.Target = p.target, .RequestID = *id};
  // The program's lock in the data folder reaches an instance whose runtime
  // folder differs from ours (a start from cron, another login).
  const std::string lockDir = fs::HostPath(cfg.UserDataDir).value_or("");

  bool delivered = false;
  if (opts.send) {
    delivered = opts.send(req.Args());
  } else {
    const std::string cwd = hostfs::CurrentDir();
    delivered = instancemsg::SendToInstance(instanceID, req.Args(), cwd, lockDir);
  }
  if (delivered) {
    out << fmt::format("Velmorant is running, backing up {} there...\n", strutil::Quote(p.target))
        << std::flush;
    auto r = waitResult(cfg.UserDataDir, req.RequestID, clock);
    if (!r) {
      out << r.error().message() << "\n" << std::flush;
      return kExitNoAnswer;
    }
    return report(out, *r);
  }

  std::optional<instancemsg::FolderLock> hold;
  std::optional<int> session;
  if (opts.otherInstanceSession) {
    session = opts.otherInstanceSession();
  } else if (!lockDir.empty() && fs::Exists(cfg.UserDataDir)) {
    // (A data folder that is missing holds no lock; the database open then
    // tells what is wrong.)
    auto taken = instancemsg::FolderLock::Take(lockDir, instanceID);
    if (taken) {
      hold.emplace(std::move(*taken));
    } else if (Is(taken.error(), instancemsg::ErrAlreadyRunning)) {
      session = holderSession(lockDir, instanceID);
    } else {
      out << fmt::format("single instance lock: {}\n", taken.error().message()) << std::flush;
      return kExitFailed;
    }
  }
  {
    if (session) {
      out << fmt::format(
                 "Velmorant is running in another Windows session ({}) and can't be reached from "
                 "here.\n"
                 "Run this command inside that session, e.g. as a scheduled task that runs only "
                 "when the user is logged on:\n"
                 "  schtasks /create /tn VelmorantBackup /sc once /st 00:00 /it /f /tr "
                 "\"\\\"{}\\\" --backup \\\"{}\\\"\"\n"
                 "  schtasks /run /tn VelmorantBackup\n",
                 *session, exePath(), p.target)
          << std::flush;
      return kExitOtherSession;
    }
  }
  return headless(cfg, opts.machine, out, p.target, req.RequestID);
}

}  // namespace velmorant::clibackup

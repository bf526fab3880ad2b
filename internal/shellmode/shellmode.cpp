/*
 * Puts the watchdog into the data folder's bin and manages the sign-in entry that starts it.
 * EnsureWatchdog has to succeed before Enable, which refuses to register a watchdog that is absent
 * or empty. Paths are worked out anew in each operation, from the machine passed in, so nothing is
 * cached between calls. Two path forms run through the code: the fs calls take the Windows form,
 * while the sign-in entry and the downloader get the host form that fs::HostPath yields.
 */
#include "internal/shellmode/shellmode.h"

#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/signin/signin.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::shellmode {
namespace {

#if defined(__aarch64__)
constexpr const char* kWatchdogAsset = "velmorant-watchdog-linux-arm64";
#else
constexpr const char* kWatchdogAsset = "velmorant-watchdog-linux-amd64";
#endif

// The largest watchdog that is copied in; it is a small program.
constexpr int64_t kMaxWatchdogBytes = int64_t(64) << 20;

// A failed Stat counts as absent too, and so does a file of 0 bytes, which EnsureWatchdog then
// replaces.
bool presentAt(std::string_view path) {
  auto st = fs::Stat(path);
  return st && st->isRegular && st->size > 0;
}

// The sign-in entry in the machine's config folder (host path).
Result<std::string> entryPath(const platform::Machine& machine) {
  auto config = machine.UserConfigHome();
  if (!config) return Fail(config.error());
  auto host = fs::HostPath(*config);
  if (!host) return Fail(host.error());
  return platform::signin::EntryIn(*host);
}

Result<std::string> hostWatchdog(const Paths& p) {
  auto host = fs::HostPath(p.Watchdog);
  if (!host) return Fail(host.error());
  return *host;
}

// Copies the watchdog shipped beside the program, if there is one; false
// when there is none.
Result<bool> copyBeside(const platform::Machine& machine, const std::string& besideDir,
                        const Paths& p) {
  // Without this check an empty folder would turn into "/velmorant-watchdog", a file in the root
  // folder.
  if (besideDir.empty()) return false;
  const std::string source = machine.WindowsPath(besideDir + "/" + kWatchdogName);
  if (!presentAt(source)) return false;
  auto bytes = fs::ReadFile(source, {.maxBytes = kMaxWatchdogBytes});
  if (!bytes) return Fail(Wrap(bytes.error(), "install watchdog"));
  auto tmp = fs::TempFile::Create(p.Watchdog, 0755);
  if (!tmp) return Fail(Wrap(tmp.error(), "install watchdog"));
  // Each step runs only if the one before succeeded, so st holds the first error and a failed
  // write is never committed.
  Status st = tmp->Write(*bytes);
  if (st) st = tmp->Commit(p.Watchdog);
  if (st) st = fs::Chmod(p.Watchdog, 0755);
  if (!st) return Fail(Wrap(st.error(), "install watchdog"));
  return true;
}

Status downloadWatchdog(const Context& ctx, const std::vector<releases::Source>& sources,
                        const Paths& p) {
  releases::LatestResult latest = releases::Latest(ctx, sources);
  // The sources' errors matter only when no release came back; with a release in hand they are
  // ignored.
  if (!latest.release) return Fail(Errorf("query release: {}", releases::ErrorList(latest.errors)));
  auto dest = hostWatchdog(p);
  if (!dest) return Fail(dest.error());
  auto got = releases::DownloadVerified(ctx, *latest.release, WatchdogAsset(), *dest, "watchdog");
  if (!got) return Fail(got.error());
  return Ok();
}

}  // namespace

std::string WatchdogAsset() { return kWatchdogAsset; }

bool Paths::WatchdogPresent() const { return presentAt(Watchdog); }

Result<Paths> ResolvePaths(const platform::Machine& machine) {
  auto data = config::UserDataDir(machine);
  // The text is fixed; the reason held in data.error() is not passed on.
  if (!data) return Fail(Error("LOCALAPPDATA env not set"));
  Paths p;
  p.BinDir = winpath::Join(*data, "bin");
  p.Watchdog = winpath::Join(p.BinDir, kWatchdogName);
  p.TargetFile = winpath::Join(p.BinDir, kTargetName);
  return p;
}

Result<bool> IsRegistered(const platform::Machine& machine) {
  auto p = ResolvePaths(machine);
  if (!p) return Fail(p.error());
  auto host = hostWatchdog(*p);
  if (!host) return Fail(host.error());
  auto entry = entryPath(machine);
  if (!entry) return Fail(entry.error());
  return platform::signin::IsRegistered(*entry, *host);
}

Status Enable(const platform::Machine& machine, const std::string& exePath) {
  auto p = ResolvePaths(machine);
  if (!p) return Fail(p.error());
  if (!p->WatchdogPresent()) return Fail(Error("watchdog binary not downloaded yet"));
  // The target is written before the entry, so a failure here leaves no new entry that would start
  // a watchdog without its target.
  if (Status st = fs::WriteFileAtomic(p->TargetFile, exePath, 0644); !st)
    return Fail(Wrap(st.error(), "write target.txt"));
  auto host = hostWatchdog(*p);
  if (!host) return Fail(host.error());
  auto entry = entryPath(machine);
  if (!entry) return Fail(entry.error());
  return platform::signin::Register(*entry, *host);
}

// Needs no data folder, as ResolvePaths is not called: the entry can be removed even when that
// folder cannot be resolved.
Status Disable(const platform::Machine& machine) {
  auto entry = entryPath(machine);
  if (!entry) return Fail(entry.error());
  return platform::signin::Unregister(*entry);
}

Result<std::string> EnsureWatchdog(const Context& ctx, const platform::Machine& machine,
                                   const WatchdogOrigin& origin) {
  auto p = ResolvePaths(machine);
  if (!p) return Fail(p.error());
  if (p->WatchdogPresent()) return p->Watchdog;
  // ResolvePaths does not create bin, and both ways of installing write into it.
  if (Status st = fs::MkdirAll(p->BinDir, 0755); !st) return Fail(Wrap(st.error(), "mkdir bin"));
  auto copied = copyBeside(machine, origin.besideDir, *p);
  // Only "none shipped" (false) leads on to the download; a shipped watchdog that fails to copy
  // ends the call with its error.
  if (!copied) return Fail(copied.error());
  if (*copied) return p->Watchdog;
  if (Status st = downloadWatchdog(ctx, origin.sources, *p); !st) return Fail(st.error());
  return p->Watchdog;
}

}  // namespace velmorant::shellmode

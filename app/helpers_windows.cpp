// The two process-starting helpers shared by bound operations: the browser
// opener and the file-manager view.

#include <cctype>
#include <system_error>

#include "app/face.h"
#include "internal/domain/store_clients.h"
#include "internal/logging/log.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::app {
namespace {

// Web addresses and the URL schemes the store clients register. Nothing else
// from the page reaches the system's default handler (a file: address or a
// program path would run something).
bool allowedScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || domain::IsStoreClientScheme(scheme);
}

std::string schemeOf(std::string_view address) {
  size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(address.substr(0, colon));
  for (char& c : scheme) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "";
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

std::string currentDirWindows(const platform::Machine& machine) {
  const std::string cwd = hostfs::CurrentDir();
  return machine.WindowsPath(cwd.empty() ? "." : cwd);
}

// Shows `arg` through the file manager; a path the machine cannot map counts
// as a start failure like any other.
Status startFileManager(desktop::Launcher& launcher, const std::string& arg, bool select) {
  Result<std::string> host = fs::HostPath(arg);
  if (!host) return Fail(host.error());
  return launcher.ShowInFileManager(*host, select);
}

// The fallback view: the target folder itself, or the folder of a file.
Status openFallback(desktop::Launcher& launcher, const std::string& target) {
  const std::string trimmed = winpath::TrimTrailingSeparators(target, winpath::Root::Keep);
  Result<fs::FileInfo> info = fs::Stat(trimmed);
  if (!info) return Fail(Wrapf(info.error(), "open {}", trimmed));
  const std::string folder = fs::IsDirectory(trimmed) ? trimmed : winpath::Dir(trimmed);
  Result<std::string> host = fs::HostPath(folder);
  if (!host) return Fail(host.error());
  return launcher.OpenFolder(*host);
}

}  // namespace

Status browse(desktop::Launcher& launcher, const std::string& address) {
  const std::string scheme = schemeOf(address);
  if (!allowedScheme(scheme)) return Fail(Errorf("address not allowed: {}", address));
  return launcher.OpenURI(address);
}

Status openInExplorer(desktop::Launcher& launcher, const platform::Machine& machine,
                      const std::string& path) {
  if (path.empty()) return Fail(Error("empty path"));
  const std::string target =
      winpath::Clean(winpath::IsAbs(path) ? path : winpath::Join(currentDirWindows(machine), path));

  std::string arg = target;
  bool select = false;
  if (Result<fs::FileInfo> info = fs::Stat(target); info) {
    select = !fs::IsDirectory(target);
  } else {
    std::string cur = target;
    for (;;) {
      std::string parent = winpath::Dir(cur);
      if (parent == cur) break;
      cur = parent;
      if (fs::Exists(cur)) break;
    }
    if (cur == target) return Fail(Errorf("path does not exist: {}", target));
    arg = cur;
  }

  Status started = startFileManager(launcher, arg, select);
  if (started) return Ok();
  // Opening a folder is already what the fallback does (the same opener on
  // the same folder): it is not run a second time.
  if (!select) return Fail(Wrap(started.error(), "file manager"));
  logging::Warn("file manager did not start, using fallback",
                {{"path", target}, {"err", started.error()}});
  Status fallback = openFallback(launcher, target);
  if (fallback) return Ok();
  return Fail(Wrapf(fallback.error(), "file manager: {}; fallback", started.error().message()));
}

}  // namespace velmorant::app

// The rules that decide whether an install folder may be deleted, and the
// folder keys they compare.
#include "internal/backup/layout.h"
#include "internal/cleanup/cleanup.h"
#include "internal/domain/folder_names.h"
#include "internal/origin/origin.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::cleanup {
namespace {

bool isDriveRoot(const std::string& cleaned) { return winpath::Dir(cleaned) == cleaned; }

}  // namespace

// Keys compare the result, so a folder reached through a link is compared
// where it really lies.
std::string resolved(std::string_view path) {
  std::string clean = winpath::Clean(path);
  if (!winpath::IsAbs(clean)) return clean;
  std::vector<std::string> rest;
  std::string cur = clean;
  for (;;) {
    if (auto c = fs::Canonical(cur)) {
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) *c = winpath::Join(*c, *it);
      return *c;
    }
    std::string parent = winpath::Dir(cur);
    if (parent == cur) return clean;
    rest.push_back(winpath::Base(cur));
    cur = parent;
  }
}

namespace {

// Protected folders that nothing of a game may lie inside either: the
// program's own folders and the system folder. Games do live below the user
// profile and the program folders, so those only count the other way.
// Order of protectedPaths: backup root, archive root, user data, WINDIR,
// USERPROFILE, ProgramFiles, ProgramFiles(x86), ProgramData, own folder.
bool protectsBelow(size_t index) { return index <= 3 || index == 8; }

// The resolved form of element `i` of `paths`: from `cache` when Prepare
// filled it, else resolved now.
std::string realOf(const std::vector<std::string>& cache, size_t i, std::string_view path) {
  return cache.size() > i ? cache[i] : resolved(path);
}

// The comparison key of path `i` of a prepared list, else of `path` resolved
// (kept in `spare`). No copy of a prepared key is made: blockReason compares
// every folder with every other one.
std::string_view keyOf(const std::vector<std::string>& keys, const std::vector<std::string>& reals,
                       size_t i, std::string_view path, std::string& spare) {
  if (keys.size() > i) return keys[i];
  spare = winpath::Key(realOf(reals, i, path));
  return spare;
}

}  // namespace

void RuleInput::Prepare() {
  installsReal.clear();
  protectedReal.clear();
  savesReal.clear();
  for (const auto& i : installs) installsReal.push_back(resolved(i.RootPath));
  for (const auto& p : protectedPaths) protectedReal.push_back(p.empty() ? p : resolved(p));
  for (const auto& s : saves) savesReal.push_back(resolved(s.path));
  installsKey.clear();
  savesKey.clear();
  installAt.clear();
  for (size_t i = 0; i < installs.size(); ++i) installAt.emplace(installs[i].ID, i);
  for (const auto& r : installsReal) installsKey.push_back(winpath::Key(r));
  for (const auto& r : savesReal) savesKey.push_back(winpath::Key(r));
}

Error BlockedError(std::string_view reason) {
  return Error("удаление папки запрещено: " + std::string(reason));
}

bool IsStandalone(std::string_view kind) { return domain::IsLauncherless(kind); }

bool Standalone(const platform::Machine& machine, std::string_view kind) {
  return IsStandalone(kind) || !origin::ClientPresent(machine, kind);
}

std::string groupOf(std::string_view kind) {
  return IsStandalone(kind) ? "standalone" : std::string(kind);
}

std::string driveOf(std::string_view path) {
  return strutil::ToUpperASCII(winpath::VolumeName(path));
}

bool isSharedFolder(std::string_view path) {
  const std::string c = winpath::Clean(path);
  if (isDriveRoot(c)) return true;
  const std::string last = strutil::ToLower(winpath::Base(c));
  // The broad folder names, and the store apps' "packages" folder.
  return domain::IsBroadFolderName(last) || last == "packages";
}

std::vector<std::string> protectedPaths(const platform::Machine& machine, const Paths& p) {
  std::string self;
  if (const std::string exe = platform::OwnExecutable(); !exe.empty())
    self = winpath::Dir(machine.WindowsPath(exe));
  // Every slot is kept (empty when unset) so that the position tells which
  // folder it is; blockReason skips the empty ones.
  return {p.backupRoot,
          p.archiveRoot,
          p.userDataDir,
          machine.Getenv("WINDIR"),
          machine.Getenv("USERPROFILE"),
          machine.Getenv("ProgramFiles"),
          machine.Getenv("ProgramFiles(x86)"),
          machine.Getenv("ProgramData"),
          self};
}

bool isMountPoint(const std::string& folder, const fs::FileInfo& info) {
  auto parent = fs::Stat(winpath::Dir(folder));
  if (parent && parent->dev != info.dev) return true;
  // A bind mount keeps the device number; only its mount id differs.
  auto mine = fs::MountID(folder);
  auto above = fs::MountID(winpath::Dir(folder));
  return mine && above && *mine != *above;
}

std::string blockReason(const domain::Installation& inst, const RuleInput& in) {
  const std::string folder = winpath::Clean(inst.RootPath);
  if (!winpath::IsAbs(folder)) return "путь установки не абсолютный";
  if (isDriveRoot(folder)) return "папка установки — корень диска";
  const std::string last = winpath::Base(folder);
  if (isSharedFolder(folder)) return "папка установки — общая папка «" + last + "»";

  // The folder itself must not be a link or another volume mounted there:
  // deleting through it would reach what it points at.
  if (auto li = fs::Lstat(folder)) {
    if (li->isSymlink) return "папка установки — ссылка (junction/symlink)";
    if (isMountPoint(folder, *li)) return std::string(kMountPointReason);
  }
  const auto at = in.installAt.find(inst.ID);
  const std::string real = at != in.installAt.end() && at->second < in.installsReal.size() &&
                                   in.installs[at->second].RootPath == inst.RootPath
                               ? in.installsReal[at->second]
                               : resolved(folder);
  if (real != folder && (isDriveRoot(real) || isSharedFolder(real))) {
    return "папка установки — общая папка «" + winpath::Base(real) + "»";
  }

  const std::string folderKey = winpath::Key(folder);
  const std::string realKey = winpath::Key(real);
  std::vector<std::pair<std::string, std::string>> protectedKeys;  // of the path, of its real form
  for (size_t i = 0; i < in.protectedPaths.size(); ++i) {
    const std::string& p = in.protectedPaths[i];
    protectedKeys.emplace_back(p.empty() ? "" : winpath::Key(p),
                               p.empty() ? "" : winpath::Key(realOf(in.protectedReal, i, p)));
  }
  for (size_t i = 0; i < in.protectedPaths.size(); ++i) {
    const std::string& p = in.protectedPaths[i];
    if (p.empty()) continue;
    if (winpath::IsWithin(protectedKeys[i].first, folderKey) ||
        winpath::IsWithin(protectedKeys[i].second, realKey)) {
      return "внутри лежит " + p;
    }
  }
  for (size_t i = 0; i < in.protectedPaths.size(); ++i) {
    const std::string& p = in.protectedPaths[i];
    if (p.empty() || !protectsBelow(i)) continue;
    if (winpath::IsWithin(folderKey, protectedKeys[i].first) ||
        winpath::IsWithin(realKey, protectedKeys[i].second)) {
      return "папка лежит внутри " + p;
    }
  }
  if (fs::IsDirectory(winpath::Join(real, "steamapps"))) return "внутри библиотека Steam";

  auto label = [&](const std::string& gameID, const std::string& fallback) {
    auto g = in.games.find(gameID);
    return g != in.games.end() ? g->second.Name : fallback;
  };
  std::string spare;
  for (size_t i = 0; i < in.installs.size(); ++i) {
    const domain::Installation& o = in.installs[i];
    if (o.GameID == inst.GameID) continue;
    const std::string_view other = keyOf(in.installsKey, in.installsReal, i, o.RootPath, spare);
    if (winpath::IsWithin(other, realKey)) {
      return "внутри установка другой игры: " + label(o.GameID, o.RootPath);
    }
    if (winpath::IsWithin(realKey, other)) {
      return "папка лежит внутри установки другой игры: " + label(o.GameID, o.RootPath);
    }
  }
  for (size_t i = 0; i < in.saves.size(); ++i) {
    const SaveRef& s = in.saves[i];
    if (s.gameID == inst.GameID || s.path.starts_with(backup::kMtpPrefix)) continue;
    const std::string_view sp = keyOf(in.savesKey, in.savesReal, i, s.path, spare);
    if (winpath::IsWithin(sp, realKey))
      return "внутри сейвы другой игры: " + label(s.gameID, s.path);
    if (winpath::IsWithin(realKey, sp))
      return "папка лежит внутри сейвов другой игры: " + label(s.gameID, s.path);
  }
  return "";
}

std::vector<std::string> methodsFor(std::string_view kind, bool standalone, bool hasUninstaller,
                                    bool blocked, bool archiveRootSet) {
  std::vector<std::string> out;
  if (!standalone) out.push_back("launcher");
  if (hasUninstaller && kind != domain::SourceSteam) out.push_back("uninstaller");
  if (!blocked) {
    if (standalone || kind == domain::SourceGOG) out.push_back("delete");
    if (standalone && archiveRootSet) out.push_back("archive");
  }
  return out;
}

}  // namespace velmorant::cleanup

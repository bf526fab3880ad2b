#include "internal/updater/selfreplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/platform/hostfs/hostfs.h"

namespace velmorant::updater {
namespace {

std::pair<std::string, std::string> dirAndName(std::string_view target) {
  size_t slash = target.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(target)};
  return {std::string(target.substr(0, slash)), std::string(target.substr(slash + 1))};
}

Error callError(std::string_view call, const std::string& a, const std::string& b, int err) {
  return Errorf("{} {} {}: {}", call, a, b, std::strerror(err));
}

}  // namespace

FileOps FileOps::System() {
  return FileOps{
      .rename = hostfs::RenameCall, .link = hostfs::LinkCall, .unlink = hostfs::UnlinkCall};
}

std::string NewImagePath(std::string_view target) {
  auto [dir, name] = dirAndName(target);
  return dir + "/." + name + ".new";
}

std::string OldCopyPath(std::string_view target) {
  auto [dir, name] = dirAndName(target);
  return dir + "/." + name + ".old";
}

Status ReplaceExecutable(const std::string& target,
                         const std::function<Status(const std::string&)>& write,
                         const FileOps& ops) {
  const std::string fresh = NewImagePath(target);
  const std::string old = OldCopyPath(target);
  struct RemoveNew {
    const FileOps& ops;
    const std::string& path;
    ~RemoveNew() { ops.unlink(path.c_str()); }  // gone after a success anyway
  } cleanup{ops, fresh};

  if (Status w = write(fresh); !w) return w;

  if (ops.unlink(old.c_str()) != 0 && errno != ENOENT)
    return Fail(callError("unlink", old, "", errno));
  if (ops.link(target.c_str(), old.c_str()) == 0) {
    if (ops.rename(fresh.c_str(), target.c_str()) != 0) {
      Error first = callError("rename", fresh, target, errno);
      ops.unlink(old.c_str());  // the target was never touched
      return Fail(first);
    }
  } else {
    // No hard links here: move the running file aside, then put the new one
    // in its place, and back again when that fails.
    if (ops.rename(target.c_str(), old.c_str()) != 0)
      return Fail(callError("rename", target, old, errno));
    if (ops.rename(fresh.c_str(), target.c_str()) != 0) {
      Error first = callError("rename", fresh, target, errno);
      (void)ops.rename(old.c_str(),
                       target.c_str());  // on failure the first error is still the one to report
      return Fail(first);
    }
  }
  (void)hostfs::SyncFolder(dirAndName(target).first);  // best effort: the rename itself is done
  return Ok();
}

}  // namespace velmorant::updater

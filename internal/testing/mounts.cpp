/*
 * Makes mounts inside a private namespace and remembers where, so that the destructor can take
 * them down. One namespace serves all Mounts objects, and when entering it failed, the mount and
 * unmount calls return false without touching the system.
 */
#include "internal/testing/mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <mutex>

namespace velmorant::testing {
namespace {

// unshare(CLONE_NEWNS) once, then every mount below "/" made private, so
// that the test's mounts do not propagate to the namespace it came from.
bool enterPrivateNamespace() {
  static std::once_flag once;
  static bool ok = false;
  // Runs once; its outcome, good or bad, holds for every later Mounts object.
  std::call_once(once, [] {
    ok = ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  });
  return ok;
}

}  // namespace

Mounts::Mounts() : available_(enterPrivateNamespace()) {}

Mounts::~Mounts() {
  // Newest first, since a later mount may lie inside an earlier one. Errors are ignored because
  // Unmount leaves its path in the list.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
    (void)::umount2(it->c_str(), MNT_DETACH);
}

bool Mounts::Bind(const std::string& from, const std::string& at) {
  if (!available_ || ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return false;
  mounted_.push_back(at);
  return true;
}

bool Mounts::ReadOnly(const std::string& at) {
  return available_ &&
         ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool Mounts::Tmpfs(const std::string& at, uint64_t bytes) {
  const std::string opts = "size=" + std::to_string(bytes);
  if (!available_ || ::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
  mounted_.push_back(at);
  return true;
}

bool Mounts::Unmount(const std::string& at) {
  return available_ && ::umount2(at.c_str(), MNT_DETACH) == 0;
}

}  // namespace velmorant::testing

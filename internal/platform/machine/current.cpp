// The process-wide machine.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "internal/logging/log.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/machine/machine_internal.h"
#include "internal/platform/machine/test_seam.h"

namespace velmorant::platform {
namespace {

// Guards currentSlot. Being a function-local static, it is constructed on first use, so it is
// ready even for calls made during static initialisation.
std::mutex& currentMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Machine>& currentSlot() {
  static std::shared_ptr<Machine> m;
  return m;
}

std::string envOr(const char* name) {
  const char* v = ::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A Wine prefix is recognised by its "dosdevices" folder. The empty check keeps an unset variable
// from testing "/dosdevices" at the root.
bool holdsPrefix(const std::string& dir) {
  struct stat st {};
  return !dir.empty() && ::stat((dir + "/dosdevices").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries the candidates in falling priority and logs each that fails before going on. A folder
// named by VELMORANT_PREFIX is created if it is not yet a prefix; WINEPREFIX and ~/.wine are only
// used when they already are one. Runs under currentMu, which is not recursive, so nothing called
// from here may call Current().
std::shared_ptr<Machine> build() {
  auto openOr = [](Result<std::shared_ptr<Machine>> r,
                   const std::string& where) -> std::shared_ptr<Machine> {
    if (r) return *r;
    logging::Warn("machine prefix unusable", {{"path", where}, {"err", r.error()}});
    return nullptr;
  };
  if (std::string p = envOr("VELMORANT_PREFIX"); !p.empty()) {
    if (auto m = openOr(
            holdsPrefix(p) ? Machine::Open({.prefix = p}) : Machine::CreatePrivate({.prefix = p}),
            p))
      return m;
  }
  if (std::string p = envOr("WINEPREFIX"); holdsPrefix(p)) {
    if (auto m = openOr(Machine::Open({.prefix = p}), p)) return m;
  }
  const std::string home = envOr("HOME");
  if (!home.empty() && holdsPrefix(home + "/.wine")) {
    if (auto m = openOr(Machine::Open({.prefix = home + "/.wine"}), home + "/.wine")) return m;
  }
  const std::string data = XdgUserFolder(envOr("XDG_DATA_HOME"), home, ".local/share");
  if (!data.empty()) {
    std::string p = data + "/velmorant/prefix";
    if (auto m = openOr(Machine::CreatePrivate({.prefix = p}), p)) return m;
  }
  // The user id keeps the fallback folders of different users apart in the shared /tmp.
  std::string p = "/tmp/velmorant-prefix-" + std::to_string(::getuid());
  if (auto m = openOr(Machine::CreatePrivate({.prefix = p}), p)) return m;
  // Nothing could be made: a machine without drives still answers every call.
  return *Machine::Open({});
}

}  // namespace

// Building under the lock gives simultaneous first callers the same machine. The returned pointer
// keeps it alive even if the slot is replaced later.
std::shared_ptr<Machine> Current() {
  std::lock_guard lock(currentMu());
  auto& slot = currentSlot();
  if (!slot) slot = build();
  return slot;
}

// Hands back the earlier machine, perhaps null, so that a test can restore it. Setting null makes
// the next Current() build afresh.
std::shared_ptr<Machine> SetCurrentForTests(std::shared_ptr<Machine> m) {
  std::lock_guard lock(currentMu());
  auto previous = std::move(currentSlot());
  currentSlot() = std::move(m);
  return previous;
}

}  // namespace velmorant::platform

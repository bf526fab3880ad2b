// Shared pieces of vm_fs: error texts, path resolution and the fault seam.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/fs/fault_hook.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"

namespace velmorant::fs::detail {

// "<op> <path>: <reason>", wrapping the sentinel that matches `err` (errno).
Error ErrnoError(std::string_view op, std::string_view path, int err);

// The host path of a Windows path, failing with "<op> <path>: <cause>".
Result<std::string> Resolve(std::string_view op, std::string_view path);
// The same with what the resolution learnt on the way (Machine::LookUp).
Result<platform::Machine::Lookup> LookUp(std::string_view op, std::string_view path);

// The installed fault hook; none in the program.
extern std::atomic<testing::FaultHook> faultHook;

// What the fault hook answers for `op` on `path` (or `other`, for two-path
// operations): an error already wrapped as "<op> <path>: <err>", or nothing
// (always nothing without a hook).
inline std::optional<Error> TakeFault(testing::Op op, std::string_view path,
                                      std::string_view other = {}) {
  testing::FaultHook hook = faultHook.load(std::memory_order_acquire);
  if (hook == nullptr) return std::nullopt;
  return hook(op, path, other);
}

// What a listing tells of each entry: its whole Lstat information, or only
// its name and kind (fs::ReadDirTypes).
enum class ListDetail { kFull, kKinds };

// Lists `host` (the folder behind `win`) sorted by name, each entry lstat'ed
// (kFull) or typed from the directory read (kKinds); entries that vanish
// meanwhile are left out.
Result<std::vector<FileInfo>> ListHost(const std::string& win, const std::string& host,
                                       ListDetail what = ListDetail::kFull);

// The open(2) flags of File::Open's flags (O_CLOEXEC always).
int HostOpenFlags(int flags);

FileInfo InfoFromStat(const struct stat& st, std::string name);

// Lstat of `win` whose host path `host` is already resolved: the same answer
// and errors as Lstat(win), without resolving the path again.
Result<FileInfo> LstatResolved(std::string_view win, const std::string& host);
// The same when the lookup of `win` is at hand: its lstat of the whole path
// answers without asking the file system again.
Result<FileInfo> LstatLookedUp(std::string_view win, const platform::Machine::Lookup& found);

}  // namespace velmorant::fs::detail

/*
 * Keeps a mutex-guarded list of scripted faults and answers the file layer's fault hook from it.
 * Injecting a fault appends to the list and installs the hook; each hooked call then searches the
 * list and may use up one entry. Clearing empties the list and removes the hook.
 */
#include "internal/platform/fs/fs_fake.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velmorant::fs {
namespace {

struct Fault {
  testing::Op op;
  std::string substring;
  Error err;
  int remaining;  // < 0: until cleared
};

std::mutex& faultsMu() {
  static std::mutex mu;
  return mu;
}

std::vector<Fault>& faults() {
  static std::vector<Fault> f;
  return f;
}

const char* opName(testing::Op op) {
  switch (op) {
    case testing::Op::Any:
      return "access";
    case testing::Op::Stat:
      return "stat";
    case testing::Op::Lstat:
      return "lstat";
    case testing::Op::ReadDir:
      return "readdir";
    case testing::Op::Open:
      return "open";
    case testing::Op::Read:
      return "read";
    case testing::Op::Write:
      return "write";
    case testing::Op::Sync:
      return "sync";
    case testing::Op::Close:
      return "close";
    case testing::Op::Mkdir:
      return "mkdir";
    case testing::Op::Remove:
      return "remove";
    case testing::Op::Rename:
      return "rename";
    case testing::Op::Symlink:
      return "symlink";
    case testing::Op::Readlink:
      return "readlink";
    case testing::Op::SetModTime:
      return "chtimes";
  }
  return "access";
}

// The hook installed while faults are injected.
std::optional<Error> takeFault(testing::Op op, std::string_view path, std::string_view other) {
  std::lock_guard lock(faultsMu());
  auto& list = faults();
  // The oldest matching fault answers; later matches keep their counts for later calls.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->op != testing::Op::Any && it->op != op) continue;
    const bool hit = path.find(it->substring) != std::string_view::npos ||
                     (!other.empty() && other.find(it->substring) != std::string_view::npos);
    if (!hit) continue;
    // Built before the erase below, which destroys the entry holding the wrapped error.
    Error err = Wrapf(it->err, "{} {}", opName(op), path);
    // With times = 2 the first hit leaves 1 and the second reaches 0 and erases the entry; a
    // negative count is never lowered.
    if (it->remaining > 0 && --it->remaining == 0) list.erase(it);
    return err;
  }
  return std::nullopt;
}

}  // namespace

namespace testing {

void InjectFault(Op op, std::string pathSubstring, Error err, int times) {
  // A stored 0 would never count down, so it would act like a negative count.
  if (times == 0) return;
  std::lock_guard lock(faultsMu());
  faults().push_back({op, std::move(pathSubstring), std::move(err), times});
  SetFaultHook(&takeFault);
}

void ClearFaults() {
  std::lock_guard lock(faultsMu());
  faults().clear();
  // A call that loaded the hook earlier waits for the lock, then finds the list empty.
  SetFaultHook(nullptr);
}

}  // namespace testing

}  // namespace velmorant::fs

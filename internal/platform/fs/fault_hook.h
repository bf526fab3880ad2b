// The file layer's fault seam. Every operation asks the installed hook
// whether it fails; with none installed (the program) the question is one
// atomic load, with no lock taken. The test double that installs a hook and
// the calls that script it are in fs_fake.h (vm_fs_fake).
#pragma once

#include <optional>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::fs::testing {

// The operations a fault can be aimed at.
enum class Op {
  Any,
  Stat,
  Lstat,
  ReadDir,
  Open,
  Read,
  Write,
  Sync,
  Close,
  Mkdir,
  Remove,
  Rename,
  Symlink,
  Readlink,
  SetModTime,
};

// Answers for one call of `op` on `path` (and `other`, the second path of a
// two-path operation) the error it fails with, already wrapped as
// "<op> <path>: <err>", or nothing. Called on any thread.
using FaultHook = std::optional<Error> (*)(Op op, std::string_view path, std::string_view other);

// Installs `hook` for every later operation; nullptr removes it. Calls in
// flight may still ask the hook they loaded.
//
// This stays process-wide on purpose: it is no host facility that the
// program could be handed another of, but a test seam inside the real file
// calls, which every package reaches through free functions (fs::Stat,
// fs::File::Open, ...). Only tests install a hook (through fs_fake.h, or a
// counting hook of their own); the program never does, and then each call
// pays one atomic load.
void SetFaultHook(FaultHook hook);

}  // namespace velmorant::fs::testing

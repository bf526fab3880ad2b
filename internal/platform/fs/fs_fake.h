// A test double of the file layer: scripted faults. Linking vm_fs_fake and
// injecting a fault installs the layer's fault hook; the program never links
// it, so its file calls take no lock for faults.
//
//   fs::testing::InjectFault(fs::testing::Op::Rename, "\\Backups\\", Error("disk full"));
//   ...                           // the next rename of a path holding "\Backups\" fails
//   fs::testing::ClearFaults();
#pragma once

#include <string>

#include "internal/platform/fs/fault_hook.h"
#include "internal/util/error.h"

namespace velmorant::fs::testing {

// The next `times` calls of `op` (Any = every op) on a Windows path containing
// `pathSubstring` (case-sensitive; "" matches all) fail with `err` wrapped
// with the operation and path. times < 0: until ClearFaults. Thread-safe.
void InjectFault(Op op, std::string pathSubstring, Error err, int times = 1);
void ClearFaults();

}  // namespace velmorant::fs::testing

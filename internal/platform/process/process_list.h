// The process table as this machine's /proc shows it, read by the Linux
// process facility (process_list_linux.cpp). Private to the facility's
// Linux sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/process/process.h"

namespace velmorant::platform::detail {

// Lists processes through a memory of earlier rounds, so that a process whose
// program did not change is not read again. Any thread; the rounds run one at
// a time.
class ProcTable {
 public:
  virtual ~ProcTable() = default;
  // Every process except pids 0-4 and this program's own.
  virtual Result<std::vector<ProcEntry>> Snapshot() = 0;
  // The processes `pids` that still run; the memory of every other stays.
  virtual Result<std::vector<ProcEntry>> SnapshotOf(const std::vector<uint32_t>& pids) = 0;
};

// A table of `machine`'s processes (their images shown through its drive
// map) with an empty memory.
std::unique_ptr<ProcTable> NewProcTable(MachineSource machine);

// The processes that hold `folder` (Windows form) or something below it open,
// as ProcessSystem::Holders describes.
std::vector<uint32_t> HoldersOf(const Machine& machine, const std::string& folder);

}  // namespace velmorant::platform::detail

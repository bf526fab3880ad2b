// The kernel's count of this process's I/O (/proc/self/io), for benchmarks
// that report how much a run read or wrote.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace velmorant::bench {

// The field `name` of /proc/self/io ("syscr", "wchar", ...) so far, every
// thread's; 0 where it cannot be read.
inline int64_t ProcSelfIO(std::string_view name) {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key.size() == name.size() + 1 && key.starts_with(name) && key.back() == ':') return value;
  return 0;
}

}  // namespace velmorant::bench

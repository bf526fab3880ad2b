// Mounts for tests: a bind mount or a small tmpfs inside a test's temporary
// folders, in a mount namespace of the test process's own, so that nothing
// a test mounts is seen outside it or outlives it. Needs the right to mount
// (CAP_SYS_ADMIN); where that is missing every call fails and the test
// skips.
//
//   testing::Mounts mounts;
//   if (!mounts.Available()) GTEST_SKIP() << "no right to mount";
//   ASSERT_TRUE(mounts.Bind(machine.Host("C:\\Elsewhere"), machine.Host("C:\\Games\\G\\mnt")));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmorant::testing {

class Mounts {
 public:
  // Enters the process's private mount namespace (once per process).
  Mounts();
  // Unmounts everything mounted through this object, last first.
  ~Mounts();
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  bool Available() const { return available_; }
  // Mounts host folder `from` also at host folder `at` (both existing).
  bool Bind(const std::string& from, const std::string& at);
  // Makes what is mounted at `at` through this object read-only.
  bool ReadOnly(const std::string& at);
  // Mounts a tmpfs of `bytes` at host folder `at` (existing).
  bool Tmpfs(const std::string& at, uint64_t bytes);
  // Unmounts what is mounted at `at` now (a mount point that moved with a
  // renamed parent is unmounted at its new place).
  bool Unmount(const std::string& at);

 private:
  bool available_ = false;
  std::vector<std::string> mounted_;
};

}  // namespace velmorant::testing

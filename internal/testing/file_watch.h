// A test's view of when a file is read or created, on real inotify: the
// moment to cut a long read short without guessing a time.
//
//   auto read = testing::FileWatch::Read(machine.Host("C:\\Saves\\big.bin"));
//   std::thread job([&] { ... reads the file ... });
//   ASSERT_TRUE(read.Wait(20s));  // the job is reading it now
//   cancel();
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmorant::testing {

class FileWatch {
 public:
  // Watches for a read of the host file `hostPath` from now on.
  static FileWatch Read(const std::string& hostPath);
  // Watches for an entry whose name ends in `suffix` created in the host
  // folder `hostFolder` from now on.
  static FileWatch Created(const std::string& hostFolder, std::string suffix);
  ~FileWatch();
  FileWatch(FileWatch&& o) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Blocks until the watched event has happened since the watch was set (at
  // once when it had); false when `limit` passed first (a guard against a
  // hang) or the watch could not be set (the test has failed then).
  bool Wait(std::chrono::milliseconds limit);

 private:
  FileWatch(const std::string& path, uint32_t mask, std::string suffix);
  int fd_ = -1;
  std::string suffix_;  // Created: the name's ending
  bool seen_ = false;
};

}  // namespace velmorant::testing

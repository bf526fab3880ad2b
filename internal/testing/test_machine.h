// Package testing: a temporary Windows machine for tests.
//
// TestMachine builds a small Wine-style prefix in a temporary folder and
// installs it as platform::Current() until it is destroyed (the previous
// machine comes back). Drive c: exists from the start, with the user profile
// C:\users\tester and its usual folders; the host environment is never seen
// (only the variables set with Env, plus HOME, a folder on drive c: that the
// XDG folders derive from: UserConfigHome() is C:\home\tester\.config).
//
//   testing::TestMachine m;
//   m.Drive('d', platform::DriveType::Removable)
//    .File("C:\\Games\\Foo\\save.dat", "data")
//    .SparseFile("D:\\big.bin", 5ull << 30)
//    .RegString(platform::Hive::CurrentUser, "Software\\Valve\\Steam", "SteamPath", "c:/steam");
//   EXPECT_TRUE(fs::Exists("c:\\games\\foo\\SAVE.DAT"));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/machine/machine.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::testing {

struct TestMachineOptions {
  std::string user = "tester";
  bool zRoot = false;         // add z: -> /
  bool createProfile = true;  // make C:\users\<user> and its known folders
};

class TestMachine {
 public:
  TestMachine();
  explicit TestMachine(TestMachineOptions opts);
  ~TestMachine();  // restores the previous platform::Current()
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Adds drive `letter` backed by a new temporary folder (its host folder is
  // DriveHost(letter)); the type is recorded where Wine keeps it
  // (HKLM\Software\Wine\Drives). Re-adding an existing letter changes its type.
  TestMachine& Drive(char letter, platform::DriveType type = platform::DriveType::Fixed);
  // Puts drive `letter` on the same host file system as drive `as`
  // (DriveInfo::disk). Otherwise each drive is a disk of its own, though all
  // are folders of one temporary file system.
  TestMachine& SameDisk(char letter, char as);
  // Adds drive `letter` as a link to an existing host folder.
  TestMachine& DriveAt(char letter, const std::string& hostFolder,
                       platform::DriveType type = platform::DriveType::Fixed);

  // Files and folders by Windows path (parents made as needed). A path whose
  // drive is missing fails the test.
  TestMachine& File(std::string_view winPath, std::string_view content);
  TestMachine& SparseFile(std::string_view winPath, uint64_t size);
  // A FIFO (named pipe) nobody writes to: a blocking open of it waits for ever.
  TestMachine& Fifo(std::string_view winPath);
  TestMachine& Dir(std::string_view winPath);
  TestMachine& ModTime(std::string_view winPath, int64_t unixSec);

  // Registry values, written into system.reg (LocalMachine) or user.reg
  // (CurrentUser) in Wine's format; ClassesRoot writes under Software\Classes
  // of LocalMachine. The machine is reopened so the values are seen at once.
  TestMachine& RegString(platform::Hive hive, std::string_view key, std::string_view name,
                         std::string_view value);
  TestMachine& RegExpandString(platform::Hive hive, std::string_view key, std::string_view name,
                               std::string_view value);
  TestMachine& RegDword(platform::Hive hive, std::string_view key, std::string_view name,
                        uint32_t value);
  TestMachine& RegQword(platform::Hive hive, std::string_view key, std::string_view name,
                        uint64_t value);
  TestMachine& RegMulti(platform::Hive hive, std::string_view key, std::string_view name,
                        const std::vector<std::string>& parts);
  TestMachine& RegBinary(platform::Hive hive, std::string_view key, std::string_view name,
                         const std::vector<uint8_t>& bytes);
  TestMachine& RegKey(platform::Hive hive, std::string_view key);  // an empty key

  // An environment variable seen by the machine (as if set in the process).
  TestMachine& Env(std::string_view name, std::string_view value);

  // The host path behind a Windows path (the file need not exist).
  std::string Host(std::string_view winPath) const;
  const std::string& DriveHost(char letter) const;
  const std::string& PrefixDir() const { return root_.path(); }
  std::shared_ptr<platform::Machine> machine() const { return machine_; }

 private:
  struct RegEntry {
    std::string key;
    std::string name;
    std::string encoded;  // the right-hand side in Wine's format
  };
  void SetValue(platform::Hive hive, std::string_view key, std::string_view name,
                std::string encoded);
  void Reopen();

  TestMachineOptions opts_;
  TempDir root_;
  std::map<char, std::string> drives_;
  std::map<char, platform::DriveType> driveTypes_;
  std::map<char, char> sameDisk_;  // letter -> the letter whose disk it is on
  std::vector<RegEntry> machineReg_;
  std::vector<RegEntry> userReg_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<platform::Machine> machine_;
  std::shared_ptr<platform::Machine> previous_;
  bool installed_ = false;
};

}  // namespace velmorant::testing

// A real Wine prefix for tests that run Windows programs, made once per test
// program (wineboot takes about 20 s) and shared by its cases, with the small
// Windows programs of winprogs/wingame.c that MinGW built beside the tests.
//
//   // in the test file:
//   auto* wine = static_cast<testing::WinePrefix*>(
//       ::testing::AddGlobalTestEnvironment(new testing::WinePrefix));
//   TEST(X, Y) {
//     if (!wine->Ready()) GTEST_SKIP() << wine->Why();
//     std::string host = wine->Install("run.exe", "C:\\Games\\Run\\Run.exe");
//   }
//
// While the environment is set up, the prefix is the machine of the test
// program (platform::Current()) and VELMORANT_PREFIX names it; WINEPREFIX is
// unset, so only the program's own start facility can point Wine at it.
// DISPLAY names a private Xvfb. At the end every Wine process of the prefix
// is ended (wineserver -k) and the prefix removed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmorant::platform {
class Machine;
}

namespace velmorant::testing {

class XServer;

class WinePrefix : public ::testing::Environment {
 public:
  WinePrefix();
  ~WinePrefix() override;
  void SetUp() override;
  void TearDown() override;

  // Whether the prefix is there; else why not (no Wine, no MinGW programs,
  // no Xvfb), for GTEST_SKIP.
  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  // The prefix folder on this machine.
  const std::string& Dir() const { return dir_; }

  // Copies the built program `program` ("run.exe", "fault.exe", ...) to the
  // Windows path `winPath` in the prefix (folders made as needed); returns
  // its host path.
  std::string Install(const std::string& program, const std::string& winPath) const;

  // The handler that the prefix's classes root names for "steam:" URIs:
  // "handler.exe" installed here writes its command line to handled.txt
  // beside itself.
  static constexpr const char* kSteamHandler = "C:\\Games\\Handler\\handler.exe";

 private:
  bool ready_ = false;
  std::string why_;
  std::string dir_;
  std::shared_ptr<platform::Machine> previous_;
  std::unique_ptr<XServer> x_;
};

}  // namespace velmorant::testing

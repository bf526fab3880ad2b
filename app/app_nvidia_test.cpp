// The GPU vendor's control panel: started from the search path when it is
// there, by its bare name otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app_fixture.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::app {
namespace {

// Replaces the program starter with one that records each command line, so no real program runs.
// The test changes PATH for the whole process, so the constructor saves it and the destructor puts
// it back.
class AppNvidiaTest : public AppFixture {
 protected:
  AppNvidiaTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.startProgram = [this](const std::vector<std::string>& argv) -> Result<pid_t> {
            started.push_back(argv);
            return pid_t(4242);
          };
        }) {
    const char* path = std::getenv("PATH");
    // The value is copied, because a later setenv may invalidate the pointer from getenv.
    savedPath = path ? path : "";
  }
  ~AppNvidiaTest() override { setenv("PATH", savedPath.c_str(), 1); }

  std::vector<std::vector<std::string>> started;
  std::string savedPath;
  testing::TempDir bin, empty;
};

TEST_F(AppNvidiaTest, TheControlPanelStartsFromTheSearchPathWhenItExists) {
  std::ofstream(bin.Sub("nvidia-settings")) << "#!/bin/sh\n";
  // The empty folder comes first, so the lookup has to go on to the second entry to find the
  // program.
  const std::string path = empty.path() + ":" + bin.path();
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(ErrOf("OpenNvidiaControlPanel"), "");
  setenv("PATH", empty.path().c_str(), 1);
  ASSERT_EQ(ErrOf("OpenNvidiaControlPanel"), "");
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{bin.Sub("nvidia-settings")},
                                                            {"nvidia-settings"}}));
}

}  // namespace
}  // namespace velmorant::app

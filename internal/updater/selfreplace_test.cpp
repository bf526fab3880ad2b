/*
 * Runs ReplaceExecutable on real files in a temporary directory, with rename and link wrapped so
 * that a chosen call fails. One table walks both routes, with and without hard links, and checks
 * after each case that the program path holds the whole new or the whole old bytes. A second test
 * makes the image callback itself fail and checks that the program is unchanged and nothing is
 * left beside it.
 */
#include "internal/updater/selfreplace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/testing/temp_dir.h"

namespace velmorant::updater {
namespace {

Status writeNew(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "new";
  return Ok();
}

// The system's calls, with the n-th call of one kind failing with EXDEV or
// EPERM as a file system without that call would.
struct Faults {
  int renameFailsAt = 0, linkFails = 0;
  int renames = 0;
  // The lambdas hold `this`, so the Faults object must outlive the returned FileOps.
  FileOps ops() {
    FileOps sys = FileOps::System();
    FileOps o = sys;
    o.rename = [this, sys](const char* a, const char* b) {
      // Just the n-th call fails: with renameFailsAt 2, call 1 moves the program aside, call 2
      // fails, and call 3, which moves it back, goes through. The count starts at 1, so 0 fails
      // none.
      if (++renames == renameFailsAt) {
        errno = EIO;
        return -1;
      }
      return sys.rename(a, b);
    };
    o.link = [this, sys](const char* a, const char* b) {
      if (linkFails) {
        errno = EPERM;
        return -1;
      }
      return sys.link(a, b);
    };
    return o;
  }
};

TEST(ReplaceExecutableTest, PathAlwaysNamesAWholeProgram) {
  struct {
    const char* what;
    int renameFailsAt, linkFails;
    bool ok;
    const char* wantAtPath;
  } cases[] = {
      {"hard link, then rename", 0, 0, true, "new"},
      {"hard link, rename fails", 1, 0, false, "old"},
      {"no hard links: two renames", 0, 1, true, "new"},
      {"no hard links: moving aside fails", 1, 1, false, "old"},
      {"no hard links: second rename fails, moved back", 2, 1, false, "old"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string exe = dir.Sub("velmorant");
    std::ofstream(exe) << "old";
    Faults f{.renameFailsAt = c.renameFailsAt, .linkFails = c.linkFails};
    Status st = ReplaceExecutable(exe, writeNew, f.ops());
    EXPECT_EQ(st.has_value(), c.ok) << c.what;
    EXPECT_EQ(testing::ReadHostFile(exe), c.wantAtPath) << c.what;
    EXPECT_FALSE(testing::HostExists(dir.Sub(".velmorant.new"))) << c.what;
    if (c.ok) {
      EXPECT_EQ(testing::ReadHostFile(dir.Sub(".velmorant.old")), "old") << c.what;
    } else {
      EXPECT_NE(st.error().message().find("Input/output error"), std::string::npos) << c.what;
    }
  }
}

TEST(ReplaceExecutableTest, FailedImageWriteTouchesNothing) {
  testing::TempDir dir;
  const std::string exe = dir.Sub("velmorant");
  std::ofstream(exe) << "old";
  Status st = ReplaceExecutable(
      exe,
      [](const std::string& path) -> Status {
        // Leaves a partial file before failing, so the test can see that it is removed.
        std::ofstream(path) << "half";
        return Fail(Error("disk full"));
      },
      FileOps::System());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(testing::ReadHostFile(exe), "old");
  EXPECT_FALSE(testing::HostExists(dir.Sub(".velmorant.new")));
  EXPECT_FALSE(testing::HostExists(dir.Sub(".velmorant.old")));
}

}  // namespace
}  // namespace velmorant::updater

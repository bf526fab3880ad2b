// The system launcher against stub programs on PATH that report their
// arguments through a FIFO, so the test waits for them without sleeping.
#include "internal/platform/desktop/desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmorant::desktop {
namespace {

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-desktop-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fifo_ = dir_ + "/calls";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  // A stub program that writes "<name> [arg]..." to the FIFO and exits with `code`.
  void Stub(const std::string& name, int code) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n{ printf '%s' \"" << name
                        << "\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } > \""
                        << fifo_ << "\"\nexit " << code << "\n";
    chmod(path.c_str(), 0755);
  }

  // The next line a stub wrote ("" when none came within the bound).
  std::string NextCall() {
    int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    std::string out;
    // Wait for a writer, then read to its end. The bound only limits a failing run.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.ends_with("\n")) break;
      } else if (n == 0 && !out.empty()) {
        break;
      }
    }
    close(fd);
    if (out.ends_with("\n")) out.pop_back();
    return out;
  }

  std::string dir_, fifo_, oldPath_;
};

TEST_F(LauncherTest, ProgramsGetTheirArgumentsUnchanged) {
  Stub("xdg-open", 0);
  Stub("dbus-send", 0);
  auto l = SystemLauncher();

  ASSERT_TRUE(l->OpenURI("https://example.org/a b?x=1&y='2'"));
  EXPECT_EQ(NextCall(), "xdg-open [https://example.org/a b?x=1&y='2']");

  ASSERT_TRUE(l->ShowInFileManager(dir_, false));
  EXPECT_EQ(NextCall(), "xdg-open [" + dir_ + "]");

  ASSERT_TRUE(l->ShowInFileManager("/srv/Игры/a,b $x.sav", true));
  EXPECT_EQ(NextCall(),
            "dbus-send [--session] [--print-reply] [--dest=org.freedesktop.FileManager1] "
            "[--type=method_call] [/org/freedesktop/FileManager1] "
            "[org.freedesktop.FileManager1.ShowItems] "
            "[array:string:file:///srv/%D0%98%D0%B3%D1%80%D1%8B/a%2Cb%20%24x.sav] [string:]");

  ASSERT_TRUE(l->OpenFolder(dir_));
  EXPECT_EQ(NextCall(), "xdg-open [" + dir_ + "]");
  Status file = l->OpenFolder(fifo_);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "not a folder: " + fifo_);
}

TEST_F(LauncherTest, FailedSelectionOpensTheFolder) {
  Stub("xdg-open", 0);
  Stub("dbus-send", 1);
  ASSERT_TRUE(SystemLauncher()->ShowInFileManager("/srv/games/save.dat", true));
  EXPECT_TRUE(NextCall().starts_with("dbus-send "));
  EXPECT_EQ(NextCall(), "xdg-open [/srv/games]");
}

// An opener that ends at once with a failure is answered as that failure,
// whichever operation started it.
TEST_F(LauncherTest, OpenerFailuresAreErrors) {
  struct Case {
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {3, "no method available"}, {2, "file does not exist"}, {9, "exit status 9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string path = dir_ + "/xdg-open";
    std::ofstream(path)
        << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
        << "exit " << c.code << "\n";
    chmod(path.c_str(), 0755);
    auto l = SystemLauncher();
    const std::string want = "xdg-open " + dir_ + ": " + c.reason;
    Status folder = l->OpenFolder(dir_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), want);
    Status shown = l->ShowInFileManager(dir_, false);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), want);
    Status uri = l->OpenURI("https://example.org/");
    ASSERT_FALSE(uri);
    EXPECT_EQ(uri.error().message(), "xdg-open https://example.org/: " + c.reason);
  }
}

TEST_F(LauncherTest, MissingProgramIsAStartError) {
  Status s = SystemLauncher()->OpenURI("https://example.org/");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace velmorant::desktop

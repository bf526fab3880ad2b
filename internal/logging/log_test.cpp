/*
 * Drives the logger through real descriptors: files opened for appending, a pipe with no reader, a
 * read-only descriptor. The tests write entries and read the file back as text, and one forks so
 * that two processes share a log. The default handler is process-wide, so a test that swaps it
 * also puts the old one back.
 */
#include "internal/logging/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmorant::logging {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test process's folder of log files, removed when the process ends (a
// forked writer leaves through _exit and keeps it).
struct LogDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vmlog-" + std::to_string(getpid()));
  LogDir() { std::filesystem::create_directories(path); }
  ~LogDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string tempFile(const char* name) {
  // The folder is created on the first call and shared by later ones. An old file is removed
  // because the tests append, and one of them reuses its names for each case.
  static const LogDir dir;
  auto p = dir.path / name;
  std::filesystem::remove(p);
  return p.string();
}

TEST(LogTest, JSONLineKeysInOrder) {
  std::string line =
      FormatJSONLine(1'700'000'000'120'000'000, Level::Warn, "watcher start",
                     {{"err", velmorant::Error("boom <x>")}, {"n", 3}, {"ok", true}});
  // time first, then level, msg and the attributes in the order given.
  ASSERT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
  auto lv = line.find(
      ",\"level\":\"WARN\",\"msg\":\"watcher start\",\"err\":\"boom <x>\",\"n\":3,\"ok\":true}\n");
  EXPECT_NE(lv, std::string::npos) << line;
  // Fraction trimmed of trailing zeros: .12
  EXPECT_NE(line.find(".12"), std::string::npos) << line;
  // Needed beside the check above, which .120 would pass too.
  EXPECT_EQ(line.find(".120"), std::string::npos) << line;
}

TEST(LogTest, LevelFilterAndClosedStderrStillWritesFile) {
  std::string path = tempFile("a.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  int dead[2];
  ASSERT_EQ(pipe(dead), 0);
  ::close(dead[0]);  // writing to the pipe now fails (EPIPE)
  // Without this the write to the readerless pipe would end the process by signal instead of
  // failing with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  auto prev = SetDefault(std::make_shared<JSONHandler>(fd, dead[1], Level::Info));
  Debug("hidden");
  Info("shown", {{"k", "v"}});
  // Done before the descriptors are closed, so that no later entry goes to them.
  SetDefault(prev);
  ::close(fd);
  ::close(dead[1]);
  std::string got = readAll(path);
  EXPECT_EQ(got.find("hidden"), std::string::npos);
  EXPECT_NE(got.find("\"msg\":\"shown\",\"k\":\"v\"}\n"), std::string::npos) << got;
}

TEST(LogTest, TwoProcessesAppendWholeLines) {
  // Named before the fork, so the child writes to the parent's file and not to one under its own
  // process id.
  std::string path = tempFile("b.log");
  const int kLines = 2000;
  auto writer = [&](const char* tag) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Each process has its own handler and lock, so between them only O_APPEND and the single
    // write per line keep lines whole.
    auto h = std::make_shared<JSONHandler>(fd, -1, Level::Info);
    std::vector<Attr> attrs{{"who", tag}, {"pad", std::string(300, 'x')}};
    for (int i = 0; i < kLines; ++i) h->Handle(Level::Info, "line", attrs);
    ::close(fd);
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writer("child");
    // Ends the child here; returning would run the rest of the tests in it as well.
    _exit(0);
  }
  writer("parent");
  int status = 0;
  // The child's lines are sure to be in the file only once it has ended.
  waitpid(child, &status, 0);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(line.front(), '{');
    ASSERT_EQ(line.back(), '}');
    // A second opening after the first character means two entries ran together on one line.
    ASSERT_EQ(line.find("{\"time\"", 1), std::string::npos);
  }
  EXPECT_EQ(count, 2 * kLines);
}

TEST(LogTest, ForgivingWriterIgnoresSecondaryAndReportsPrimary) {
  signal(SIGPIPE, SIG_IGN);
  int dead[2];
  ASSERT_EQ(pipe(dead), 0);
  ::close(dead[0]);                              // a broken standard error
  int readOnly = ::open("/dev/null", O_RDONLY);  // writing to it fails (EBADF)
  ASSERT_GE(readOnly, 0);
  // In secondary, -2 asks for a fresh file, -1 stands for none, and other values are used as the
  // descriptor itself.
  struct Case {
    const char* name;
    bool primaryWorks;
    int secondary;
  };
  const Case cases[] = {
      {"both work", true, -2},
      {"broken secondary", true, dead[1]},
      {"no secondary", true, -1},
      {"failing primary", false, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string primaryPath = tempFile("primary.log");
    std::string secondaryPath = tempFile("secondary.log");
    int primary = c.primaryWorks ? ::open(primaryPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                                 : readOnly;
    int secondary = c.secondary == -2
                        ? ::open(secondaryPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                        : c.secondary;
    forgivingWriter w{.primary = primary, .secondary = secondary};
    Result<size_t> n = w.Write("one line\n");
    if (c.primaryWorks) {
      ASSERT_TRUE(n) << n.error().message();
      // Eight characters and the newline.
      EXPECT_EQ(*n, 9u);
      EXPECT_EQ(readAll(primaryPath), "one line\n");
      ::close(primary);
    } else {
      EXPECT_FALSE(n);
    }
    if (c.secondary == -2) {
      // The secondary gets the bytes whatever happens to the primary.
      EXPECT_EQ(readAll(secondaryPath), "one line\n");
      ::close(secondary);
    }
  }
  ::close(readOnly);
  ::close(dead[1]);
}

TEST(LogTest, CaptureSeesEntries) {
  Capture cap;
  Warn("stream launch: unknown game", {{"game", "game_1"}});
  EXPECT_TRUE(cap.Has("stream launch: unknown game"));
  // The beginning of a message is not a match; the whole message must be given.
  EXPECT_FALSE(cap.Has("stream launch"));
}

}  // namespace
}  // namespace velmorant::logging

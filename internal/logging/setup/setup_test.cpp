/*
 * Runs logging::Setup on a TestMachine and reads the resulting log file back. The default logger
 * is process-wide state, so the fixture saves it and puts it back around each test. The installed
 * handler owns the open file, so two tests also restore the old handler in the body, which closes
 * the file before they read it. The test without a standard error forks, since closing descriptor
 * 2 would otherwise take it from the whole test process.
 */
#include "internal/logging/setup/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"

namespace velmorant::logging {
namespace {

using velmorant::testing::TestMachine;

// Restores the default logger that was there before the test.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = Default(); }
  // Runs after a failed ASSERT too, so a test that stops early does not leave its file handler
  // installed for the next one.
  void TearDown() override { SetDefault(previous_); }
  std::shared_ptr<Handler> previous_;
};

TEST_F(SetupTest, AppendsJSONLinesToTheLogFile) {
  TestMachine m;
  config::Config cfg;
  cfg.UserDataDir = "C:\\data\\velmorant";
  const std::string logFile = "C:\\data\\velmorant\\logs\\velmorant.log";
  m.File(logFile, "earlier line\n");  // an existing file is appended to, never truncated

  ASSERT_TRUE(logging::Setup(cfg.LogsDir()));
  // Below the INFO threshold, so the three calls here leave two new lines.
  Debug("not shown", {{"k", 1}});
  Warn("watcher start", {{"err", velmorant::Error("inotify: too many watches")}});
  Info("scan done", {{"games", 3}, {"path", "C:\\G <&>"}});
  SetDefault(previous_);  // closes the file

  std::string text = fs::ReadFile(logFile).value_or("");
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
  std::vector<nlohmann::ordered_json> lines;
  // Starts behind the seeded line, which is not JSON and would make parse throw.
  size_t pos = std::string("earlier line\n").size();
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "last line without newline";
    lines.push_back(nlohmann::ordered_json::parse(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << text;

  // ordered_json keeps the keys in the order of the text; the plain json type sorts them, and this
  // check would then say nothing about the written order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "err"}));
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["msg"], "watcher start");
  EXPECT_EQ(lines[0]["err"], "inotify: too many watches");
  EXPECT_EQ(lines[1]["level"], "INFO");
  EXPECT_EQ(lines[1]["games"], 3);
  EXPECT_EQ(lines[1]["path"], "C:\\G <&>");

  struct stat st {};
  ASSERT_EQ(::stat(m.Host(logFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SetupTest, CreatesMissingLogsFolder) {
  TestMachine m;
  config::Config cfg;
  cfg.UserDataDir = "C:\\fresh\\velmorant";
  ASSERT_TRUE(logging::Setup(cfg.LogsDir()));
  Err("disk full", {});
  SetDefault(previous_);
  EXPECT_TRUE(fs::IsDirectory("C:\\fresh\\velmorant\\logs"));
  // The closing brace right after the message shows that an empty attribute list adds no keys.
  EXPECT_NE(fs::ReadFile("C:\\fresh\\velmorant\\logs\\velmorant.log")
                .value_or("")
                .find("\"level\":\"ERROR\",\"msg\":\"disk full\"}"),
            std::string::npos);
}

// A windowed process has no standard error. Entries still reach the file,
// once each: the log file must not be handed out as descriptor 2.
TEST_F(SetupTest, ClosedStandardErrorStillWritesTheFileOnce) {
  TestMachine m;
  config::Config cfg;
  cfg.UserDataDir = "C:\\noerr\\velmorant";
  const std::string logFile = "C:\\noerr\\velmorant\\logs\\velmorant.log";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDERR_FILENO);
    // _exit runs no destructors or exit handlers of the copied test process. Nothing closes the
    // handler either, so both entries must have reached the file when the log calls return. Status
    // 2 marks a failed Setup.
    if (!logging::Setup(cfg.LogsDir())) _exit(2);
    Warn("watcher start", {{"err", "no stderr"}});
    Info("second entry", {});
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string text = fs::ReadFile(logFile).value_or("");
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << text;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // With descriptor 2 left closed, open would hand out that lowest free number for the log, and
  // the two entries would give four lines.
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_NE(lines[0].find("\"level\":\"WARN\",\"msg\":\"watcher start\",\"err\":\"no stderr\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"msg\":\"second entry\"}"), std::string::npos) << lines[1];
}

TEST_F(SetupTest, FailureInstallsNothing) {
  struct Case {
    const char* name;
    const char* blocker;  // a file where a folder or the log must go
  };
  // The first blocker stops the creation of the folder; the second makes velmorant.log itself a
  // folder, so the open for writing fails.
  const Case cases[] = {
      {"logs is a file", "C:\\d\\velmorant\\logs"},
      {"log file is a folder", "C:\\d\\velmorant\\logs\\velmorant.log\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    m.File(c.blocker, "");
    config::Config cfg;
    cfg.UserDataDir = "C:\\d\\velmorant";
    Status st = logging::Setup(cfg.LogsDir());
    EXPECT_FALSE(st);
    EXPECT_EQ(Default(), previous_);
  }
}

}  // namespace
}  // namespace velmorant::logging

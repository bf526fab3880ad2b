// Installing and registering the watchdog in a temporary machine and config
// folder: what is kept, copied or fetched, and what the sign-in entry says.
#include "internal/shellmode/shellmode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "internal/platform/fs/fs.h"
#include "internal/platform/signin/signin.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::shellmode {
namespace {

std::string slurp(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of the entry's Exec line.
std::string execLine(const std::string& entry) {
  size_t at = entry.find("\nExec=") + 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

class ShellModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    auto p = ResolvePaths();
    ASSERT_TRUE(p) << p.error().message();
    paths_ = *p;
    std::ofstream(beside_.Sub(kWatchdogName)) << "#!/bin/sh\n# shipped watchdog\n";
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  std::string host(const std::string& win) { return fs::HostPath(win).value(); }
  // An origin that counts downloads and installs `body` when asked.
  WatchdogOrigin origin(std::string besideDir, std::string body = "downloaded") {
    WatchdogOrigin o;
    o.besideDir = std::move(besideDir);
    o.download = [this, body](const Context&, const Paths& p) -> Status {
      ++downloads_;
      return fs::WriteFile(p.Watchdog, body, 0755);
    };
    return o;
  }

  testing::TestMachine machine_;
  testing::TempDir config_;
  testing::TempDir beside_;
  testing::TempDir empty_;
  Paths paths_;
  int downloads_ = 0;
};

TEST_F(ShellModeTest, PathsLieInTheDataFoldersBin) {
  EXPECT_EQ(paths_.BinDir, "C:\\home\\tester\\.local\\share\\velmorant\\bin");
  EXPECT_EQ(paths_.Watchdog, paths_.BinDir + "\\velmorant-watchdog");
  EXPECT_EQ(paths_.TargetFile, paths_.BinDir + "\\target.txt");
}

TEST_F(ShellModeTest, PresentWatchdogIsKeptAndEnableWritesOnlyTargetAndEntry) {
  ASSERT_TRUE(fs::MkdirAll(paths_.BinDir));
  ASSERT_TRUE(fs::WriteFile(paths_.Watchdog, "installed", 0755));
  auto got = EnsureWatchdog(Context::Background(), origin(beside_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, paths_.Watchdog);
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(slurp(host(paths_.Watchdog)), "installed");  // not replaced by the shipped one

  const std::string exe = "/opt/my games/velmorant";
  ASSERT_TRUE(Enable(exe));
  EXPECT_EQ(slurp(host(paths_.TargetFile)), exe);  // no line end
  struct stat st{};
  ASSERT_EQ(::stat(host(paths_.TargetFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto entry = platform::signin::EntryPath();
  ASSERT_TRUE(entry);
  EXPECT_EQ(platform::signin::ExecArgs(execLine(slurp(*entry))),
            std::vector<std::string>{host(paths_.Watchdog)});
  auto on = IsRegistered();
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_TRUE(*on);
  auto list = fs::ReadDir(paths_.BinDir);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);  // the watchdog and target.txt, nothing left over
}

TEST_F(ShellModeTest, WatchdogBesideTheProgramBeatsTheDownloadAndAnEmptyFileCountsAsAbsent) {
  ASSERT_TRUE(fs::MkdirAll(paths_.BinDir));
  ASSERT_TRUE(fs::WriteFile(paths_.Watchdog, "", 0644));
  EXPECT_FALSE(paths_.WatchdogPresent());
  auto got = EnsureWatchdog(Context::Background(), origin(beside_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(slurp(host(paths_.Watchdog)), slurp(beside_.Sub(kWatchdogName)));
  struct stat st{};
  ASSERT_EQ(::stat(host(paths_.Watchdog).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto list = fs::ReadDir(paths_.BinDir);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);  // no temporary file left
}

TEST_F(ShellModeTest, WithoutAShippedWatchdogItIsDownloaded) {
  auto got = EnsureWatchdog(Context::Background(), origin(empty_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(downloads_, 1);
  EXPECT_TRUE(paths_.WatchdogPresent());
  // Installed now: a second call fetches nothing.
  ASSERT_TRUE(EnsureWatchdog(Context::Background(), origin(empty_.path())));
  EXPECT_EQ(downloads_, 1);
}

TEST_F(ShellModeTest, NothingToInstallFrom) {
  auto got = EnsureWatchdog(Context::Background(), {.besideDir = empty_.path(), .download = {}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "query release: [no release sources]");
  EXPECT_FALSE(paths_.WatchdogPresent());
  Status st = Enable("/usr/bin/velmorant");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "watchdog binary not downloaded yet");
  EXPECT_FALSE(fs::Exists(paths_.TargetFile));
}

TEST_F(ShellModeTest, DisableWithoutAnEntrySucceedsAndAfterEnableUnregisters) {
  auto off = IsRegistered();
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_FALSE(*off);
  EXPECT_TRUE(Disable());

  ASSERT_TRUE(EnsureWatchdog(Context::Background(), origin(beside_.path())));
  ASSERT_TRUE(Enable("/usr/bin/velmorant"));
  ASSERT_TRUE(Disable());
  auto after = IsRegistered();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_TRUE(paths_.WatchdogPresent());  // the watchdog and target.txt stay
  EXPECT_TRUE(fs::Exists(paths_.TargetFile));
}

}  // namespace
}  // namespace velmorant::shellmode

// Installing and registering the watchdog in a temporary machine and config
// folder: what is kept, copied or fetched, and what the sign-in entry says.
#include "internal/shellmode/shellmode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "internal/platform/fs/fs.h"
#include "internal/platform/signin/signin.h"
#include "internal/releases/release_fake.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::shellmode {
namespace {

constexpr const char* kReleased = "#!/bin/sh\n# released watchdog\n";
// The SHA-256 of kReleased in hex. Whoever edits that text must renew this digest and also the "30
// bytes" expected in the wrong-digest row: the first line has 10 bytes with its line end, the
// second 20.
constexpr const char* kReleasedSha =
    "a0efacde262c51ec128603927b998dd134279bb5b02848dd2a30c828f171927d";

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of the helper.
std::string slurp(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of the entry's Exec line.
std::string execLine(const std::string& entry) {
  // The 6 skips the line feed and "Exec=". Searching with the line feed keeps a key that merely
  // ends in "Exec=" from matching, but it needs an Exec line that is not the first line of the
  // entry.
  size_t at = entry.find("\nExec=") + 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

// Gives each test a fresh machine, a fake release host, a folder with a shipped watchdog and one
// without. Tests steer EnsureWatchdog by what they put at paths_.Watchdog, by which folder they
// hand to origin() and by whether they call publish().
class ShellModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are built before SetUp runs, so machine_ already exists when the current machine
    // is asked for.
    auto p = ResolvePaths(*platform::Current());
    ASSERT_TRUE(p) << p.error().message();
    paths_ = *p;
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // test body starts.
    std::ofstream(beside_.Sub(kWatchdogName)) << "#!/bin/sh\n# shipped watchdog\n";
  }

  // paths_ holds Windows forms, whereas std::ifstream and ::stat need the host form.
  std::string host(const std::string& win) { return fs::HostPath(win).value(); }
  // A release of the watchdog whose checksum list says `checksums`.
  void publish(const std::string& checksums) {
    host_.SetTag("v0.20.0");
    host_.AddFile(WatchdogAsset(), kReleased);
    // An empty argument only skips adding the list; a list published earlier stays until
    // RemoveFile takes it away.
    if (!checksums.empty()) host_.AddFile("checksums.txt", checksums);
  }
  WatchdogOrigin origin(std::string besideDir) {
    return {.besideDir = std::move(besideDir), .sources = {host_.Github()}};
  }
  bool partLeft() { return fs::Exists(paths_.Watchdog + ".part"); }

  releases::FakeReleaseHost host_;
  testing::TestMachine machine_;
  testing::TempDir beside_;
  // No test writes here, so passing this folder to EnsureWatchdog rules out the copy and forces
  // the download path.
  testing::TempDir empty_;
  Paths paths_;
};

TEST_F(ShellModeTest, PathsLieInTheDataFoldersBin) {
  EXPECT_EQ(paths_.BinDir, "C:\\home\\tester\\.local\\share\\velmorant\\bin");
  EXPECT_EQ(paths_.Watchdog, paths_.BinDir + "\\velmorant-watchdog");
  EXPECT_EQ(paths_.TargetFile, paths_.BinDir + "\\target.txt");
}

TEST_F(ShellModeTest, PresentWatchdogIsKeptAndEnableWritesOnlyTargetAndEntry) {
  ASSERT_TRUE(fs::MkdirAll(paths_.BinDir));
  // This text differs from both the shipped and the released one, so the content read back later
  // tells which of the three is in place.
  ASSERT_TRUE(fs::WriteFile(paths_.Watchdog, "installed", 0755));
  // A valid release is on offer, so the request count of 0 below shows that the download was not
  // tried, rather than that there was nothing to fetch.
  publish(std::string(kReleasedSha) + "  " + WatchdogAsset() + "\n");
  auto got = EnsureWatchdog(Context::Background(), *platform::Current(), origin(beside_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, paths_.Watchdog);
  EXPECT_EQ(host_.RequestCount(), 0);
  EXPECT_EQ(slurp(host(paths_.Watchdog)), "installed");  // not replaced by the shipped one

  // The space shows that target.txt takes the path as it is, without quotes or escapes.
  const std::string exe = "/opt/my games/velmorant";
  ASSERT_TRUE(Enable(*platform::Current(), exe));
  EXPECT_EQ(slurp(host(paths_.TargetFile)), exe);  // no line end
  struct stat st {};
  ASSERT_EQ(::stat(host(paths_.TargetFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The entry lies in the machine's config folder.
  const std::string entry = platform::signin::EntryIn(host("C:\\home\\tester\\.config"));
  // The entry starts the watchdog alone, with no arguments; the program's path appears only in
  // target.txt.
  EXPECT_EQ(platform::signin::ExecArgs(execLine(slurp(entry))),
            std::vector<std::string>{host(paths_.Watchdog)});
  auto on = IsRegistered(*platform::Current());
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_TRUE(*on);
  auto list = fs::ReadDir(paths_.BinDir);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);  // the watchdog and target.txt, nothing left over
}

TEST_F(ShellModeTest, WatchdogBesideTheProgramBeatsTheDownloadAndAnEmptyFileCountsAsAbsent) {
  ASSERT_TRUE(fs::MkdirAll(paths_.BinDir));
  // Starts with 0 bytes and mode 0644, so the test also proves that an existing file is replaced
  // and that its mode ends as 0755.
  ASSERT_TRUE(fs::WriteFile(paths_.Watchdog, "", 0644));
  EXPECT_FALSE(paths_.WatchdogPresent());
  publish(std::string(kReleasedSha) + "  " + WatchdogAsset() + "\n");
  auto got = EnsureWatchdog(Context::Background(), *platform::Current(), origin(beside_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(host_.RequestCount(), 0);
  EXPECT_EQ(slurp(host(paths_.Watchdog)), slurp(beside_.Sub(kWatchdogName)));
  struct stat st {};
  ASSERT_EQ(::stat(host(paths_.Watchdog).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto list = fs::ReadDir(paths_.BinDir);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);  // no temporary file left
}

TEST_F(ShellModeTest, WithoutAShippedWatchdogAnEmptyOneIsDownloadedAndMadeExecutable) {
  ASSERT_TRUE(fs::MkdirAll(paths_.BinDir));
  ASSERT_TRUE(fs::WriteFile(paths_.Watchdog, "", 0644));
  // The list has a comment line and the "*" that sha256sum puts before a name in binary mode; the
  // lookup has to cope with both.
  publish("# list\n" + std::string(kReleasedSha) + " *" + WatchdogAsset() + "\n");
  auto got = EnsureWatchdog(Context::Background(), *platform::Current(), origin(empty_.path()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(slurp(host(paths_.Watchdog)), kReleased);
  struct stat st {};
  ASSERT_EQ(::stat(host(paths_.Watchdog).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(partLeft());
  // Installed now: a second call fetches nothing.
  int before = host_.RequestCount();
  // The besides folder is still empty, so only the file installed by the first call can keep the
  // request count unchanged.
  ASSERT_TRUE(EnsureWatchdog(Context::Background(), *platform::Current(), origin(empty_.path())));
  EXPECT_EQ(host_.RequestCount(), before);
}

TEST_F(ShellModeTest, WithoutAMatchingChecksumNothingIsInstalled) {
  // 64 characters is the length of a SHA-256 in hex, so this digest is well formed and fails by
  // its value, not its shape.
  const std::string wrong(64, 'b');
  struct Row {
    const char* name;
    std::string checksums;  // "" publishes no list at all
    std::string error;
  } rows[] = {
      {"no list", "", "fetch checksums: checksums.txt: 404 Not Found"},
      {"not listed", wrong + "  other-file\n",
       "release v0.20.0 has no checksum for " + WatchdogAsset() + " — refusing to install"},
      {"wrong digest", wrong + "  " + WatchdogAsset() + "\n",
       "checksum mismatch: got " + std::string(kReleasedSha) + " want " + wrong +
           " (downloaded 30 bytes)"},
  };
  for (const auto& r : rows) {
    // publish() never removes a list, so without this line a row could run against the one left by
    // the row before.
    host_.RemoveFile("checksums.txt");
    publish(r.checksums);
    auto got = EnsureWatchdog(Context::Background(), *platform::Current(), origin(empty_.path()));
    ASSERT_FALSE(got) << r.name;
    // The whole message is compared, which proves that each row fails for its own reason and not
    // for another one.
    EXPECT_EQ(got.error().message(), r.error) << r.name;
    // The next row relies on this as well: with a watchdog in place EnsureWatchdog would return
    // early and never reach the checksum.
    EXPECT_FALSE(paths_.WatchdogPresent()) << r.name;
    EXPECT_FALSE(partLeft()) << r.name;
  }
}

// publish() is never called here, so the fake host has no release and answers the second row with
// 404.
TEST_F(ShellModeTest, NothingToInstallFrom) {
  struct Row {
    const char* name;
    std::vector<releases::Source> sources;
    std::string error;
  } rows[] = {
      {"no sources", {}, "query release: [no release sources]"},
      {"no release", {host_.Github()}, "query release: [github: releases/latest: 404 Not Found]"},
  };
  for (const auto& r : rows) {
    auto got = EnsureWatchdog(Context::Background(), *platform::Current(),
                              {.besideDir = empty_.path(), .sources = r.sources});
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().message(), r.error) << r.name;
    EXPECT_FALSE(paths_.WatchdogPresent()) << r.name;
  }
  // Enable checks for the watchdog before it writes, so target.txt must not exist after this
  // failure.
  Status st = Enable(*platform::Current(), "/usr/bin/velmorant");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "watchdog binary not downloaded yet");
  EXPECT_FALSE(fs::Exists(paths_.TargetFile));
}

TEST_F(ShellModeTest, DisableWithoutAnEntrySucceedsAndAfterEnableUnregisters) {
  auto off = IsRegistered(*platform::Current());
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_FALSE(*off);
  // Nothing has been registered yet, so this covers removing an entry that does not exist.
  EXPECT_TRUE(Disable(*platform::Current()));

  ASSERT_TRUE(EnsureWatchdog(Context::Background(), *platform::Current(), origin(beside_.path())));
  ASSERT_TRUE(Enable(*platform::Current(), "/usr/bin/velmorant"));
  ASSERT_TRUE(Disable(*platform::Current()));
  auto after = IsRegistered(*platform::Current());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_TRUE(paths_.WatchdogPresent());  // the watchdog and target.txt stay
  EXPECT_TRUE(fs::Exists(paths_.TargetFile));
}

}  // namespace
}  // namespace velmorant::shellmode

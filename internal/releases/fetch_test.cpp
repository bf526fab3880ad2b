/*
 * Fetches from a loopback release host and checks both the returned result and what is left on
 * disk. The fixture gives each test its own host and folder; a test sets the tag and the files
 * first, then downloads. Failures are compared by their full message, so a change of wording in
 * the fetch code shows up here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/releases/release_fake.h"
#include "internal/releases/releases.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/strings.h"

namespace velmorant::releases {
namespace {

constexpr const char* kBytes = "watchdog bytes";

// Members initialise in this order: dest needs dir, and part needs dest. The suffix must equal the
// one DownloadVerified adds, or the checks for a leftover file would look at the wrong path.
struct FetchFixture : ::testing::Test {
  FakeReleaseHost host;
  testing::TempDir dir;
  Context ctx = Context::Background();
  std::string dest = dir.Sub("velmorant-watchdog");
  std::string part = dest + ".part";

  // The tag comes first, because the host answers 404 to the latest-release request while it is
  // empty.
  Release release() {
    host.SetTag("v0.20.0");
    return *Latest(ctx, std::vector{host.Github()}).release;
  }
};

TEST_F(FetchFixture, FetchToHashesTheBodyAndKeepsNoFileForOtherAnswers) {
  host.SetTag("v0.20.0");
  host.AddFile("w", kBytes);
  const std::string url = host.Base() + "/o/r/releases/download/v0.20.0/";
  Result<Fetched> ok = FetchTo(ctx, host.Github(), url + "w", part);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->bytes, 14);
  EXPECT_EQ(ok->sha256, Sha256Hex(kBytes));
  EXPECT_EQ(testing::ReadHostFile(part), kBytes);
  EXPECT_EQ(host.Requests().back().userAgent, "Velmorant-updater");

  // An HTTP error status is still a successful Result, with the status for the caller to judge.
  // The file kept by the fetch above is gone too, since the same path was made anew and then
  // removed.
  Result<Fetched> missing = FetchTo(ctx, host.Github(), url + "nothing", part);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->statusLine, "404 Not Found");
  EXPECT_FALSE(testing::HostExists(part));

  ASSERT_TRUE(FetchTo(ctx, host.Github(), url + "w", part, 14));  // exactly the limit
  // With a limit of 13 the request accepts up to 14 bytes, so the whole body arrives and 14 > 13
  // fails. The limit itself is allowed, as the line before shows.
  Result<Fetched> big = FetchTo(ctx, host.Github(), url + "w", part, 13);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "download larger than 13 bytes");
  EXPECT_FALSE(testing::HostExists(part));

  // The partial file is created before the request is sent, so a missing folder fails without a
  // download.
  Result<Fetched> unwritable =
      FetchTo(ctx, host.Github(), url + "w", dir.Sub("no/such/folder/x.part"));
  ASSERT_FALSE(unwritable);
}

TEST_F(FetchFixture, DownloadVerifiedInstallsOnlyAMatchingFile) {
  Release rel = release();
  host.AddFile("velmorant-watchdog-linux-amd64", kBytes);
  // The upper-case digest and the star must not prevent a match with the lower-case digest of the
  // download.
  host.AddFile("checksums.txt",
               strutil::ToUpperASCII(Sha256Hex(kBytes)) + " *velmorant-watchdog-linux-amd64\n");
  Result<Fetched> ok =
      DownloadVerified(ctx, rel, "velmorant-watchdog-linux-amd64", dest, "watchdog");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testing::ReadHostFile(dest), kBytes);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The download is created with 0644; the mode is changed before the rename, so dest appears
  // already executable.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(testing::HostExists(part));
}

// After a 200 answer FetchTo keeps the partial file, so in the checksum rows it is
// DownloadVerified's own guard that removes it.
TEST_F(FetchFixture, DownloadVerifiedFailuresLeaveNoPartialFile) {
  Release rel = release();
  const std::string name = "velmorant-watchdog-linux-amd64";
  const std::string good = Sha256Hex(kBytes);
  struct {
    const char* what;
    bool file;
    std::string checksums;  // "" serves none
    std::string want;
  } cases[] = {
      {"file missing", false, good + "  " + name, "download watchdog: http 404"},
      {"no checksum list", true, "", "fetch checksums: checksums.txt: 404 Not Found"},
      {"list without the file", true, good + "  other",
       "release v0.20.0 has no checksum for velmorant-watchdog-linux-amd64 — refusing to install"},
      {"mismatch", true, std::string(64, '0') + "  " + name,
       "checksum mismatch: got " + good + " want " + std::string(64, '0') +
           " (downloaded 14 bytes)"},
  };
  // The host keeps its files from row to row, so each row adds or removes both.
  for (const auto& c : cases) {
    if (c.file)
      host.AddFile(name, kBytes);
    else
      host.RemoveFile(name);
    if (c.checksums.empty())
      host.RemoveFile("checksums.txt");
    else
      host.AddFile("checksums.txt", c.checksums);
    Result<Fetched> got = DownloadVerified(ctx, rel, name, dest, "watchdog");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.want) << c.what;
    EXPECT_FALSE(testing::HostExists(part)) << c.what;
    EXPECT_FALSE(testing::HostExists(dest)) << c.what;
  }

  // This source takes its assets from the release document, so an unlisted name has no URL and
  // fails before any download.
  Release own = *Latest(ctx, std::vector{host.Gitea()}).release;
  Result<Fetched> noAsset = DownloadVerified(ctx, own, "not-there", dest, "watchdog");
  ASSERT_FALSE(noAsset);
  EXPECT_EQ(noAsset.error().message(), "release v0.20.0 (gitea) has no not-there asset");
}

}  // namespace
}  // namespace velmorant::releases
